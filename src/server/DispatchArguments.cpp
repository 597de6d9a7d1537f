#include "server/DispatchArguments.h"

#include <climits>

#include "support/Failure.h"

namespace korvane {

namespace {

// One function description of a type, released when the reader goes.
class FunctionDescription {
 public:
  FunctionDescription(ITypeInfo& info, UINT index) : info_(info) {
    throwIfFailed(info.GetFuncDesc(index, &description_), L"Reading a function description");
  }
  ~FunctionDescription() { info_.ReleaseFuncDesc(description_); }
  FunctionDescription(const FunctionDescription&) = delete;
  FunctionDescription& operator=(const FunctionDescription&) = delete;
  const FUNCDESC* operator->() const { return description_; }

 private:
  ITypeInfo& info_;
  FUNCDESC* description_ = nullptr;
};

UINT functionCount(ITypeInfo& info) {
  TYPEATTR* attributes = nullptr;
  throwIfFailed(info.GetTypeAttr(&attributes), L"Reading type attributes");
  const UINT count = attributes->cFuncs;
  info.ReleaseTypeAttr(attributes);
  return count;
}

}  // namespace

DispatchArguments::DispatchArguments(ITypeInfo& dispatchInfo) {
  for (UINT index = 0, count = functionCount(dispatchInfo); index < count; ++index) {
    const FunctionDescription function(dispatchInfo, index);
    Member member{function->memid, function->invkind, 0, 0};
    for (SHORT i = 0; i < function->cParams; ++i) {
      const USHORT flags = function->lprgelemdescParam[i].paramdesc.wParamFlags;
      if (flags & (PARAMFLAG_FRETVAL | PARAMFLAG_FLCID)) continue;
      ++member.most;
      if (!(flags & (PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT))) ++member.required;
    }
    if (function->cParamsOpt == -1) member.most = UINT_MAX;  // a vararg member
    members_.push_back(member);
  }
}

bool DispatchArguments::accepts(DISPID member, WORD flags, UINT count) const {
  bool known = false;
  for (const Member& m : members_) {
    if (m.id != member || !(m.kind & flags)) continue;
    if (count >= m.required && count <= m.most) return true;
    known = true;
  }
  return !known;
}

}  // namespace korvane
