// Descriptions that type information lends out (a type's TYPEATTR, a
// function's FUNCDESC, a variable's VARDESC, a library's TLIBATTR), held until the holder goes and
// then given back to the type information they came from, which the holder
// keeps alive meanwhile.
#pragma once
#include <windows.h>
#include <oaidl.h>

#include <utility>

#include "support/ComPtr.h"

namespace korvane {

template <class Owner, class Description, void (STDMETHODCALLTYPE Owner::*GiveBack)(Description*)>
class LentDescription {
 public:
  LentDescription(Owner& owner, Description* description) : owner_(&owner), description_(description) {}
  LentDescription(const LentDescription&) = delete;
  LentDescription& operator=(const LentDescription&) = delete;
  LentDescription(LentDescription&& other) noexcept
      : owner_(std::move(other.owner_)), description_(std::exchange(other.description_, nullptr)) {}
  LentDescription& operator=(LentDescription&&) = delete;
  ~LentDescription() {
    if (description_) (owner_.get()->*GiveBack)(description_);
  }

  const Description& operator*() const { return *description_; }
  const Description* operator->() const { return description_; }

 private:
  ComPtr<Owner> owner_;
  Description* description_;
};

using TypeAttributes = LentDescription<ITypeInfo, TYPEATTR, &ITypeInfo::ReleaseTypeAttr>;
using FunctionDescription = LentDescription<ITypeInfo, FUNCDESC, &ITypeInfo::ReleaseFuncDesc>;
using VariableDescription = LentDescription<ITypeInfo, VARDESC, &ITypeInfo::ReleaseVarDesc>;
using LibraryAttributes = LentDescription<ITypeLib, TLIBATTR, &ITypeLib::ReleaseTLibAttr>;

// Each throws Failure naming the call when the description cannot be read.
TypeAttributes typeAttributesOf(ITypeInfo& info);
FunctionDescription functionDescriptionOf(ITypeInfo& info, UINT index);
VariableDescription variableDescriptionOf(ITypeInfo& info, UINT index);
LibraryAttributes libraryAttributesOf(ITypeLib& library);

}  // namespace korvane
