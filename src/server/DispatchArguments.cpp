/*
 * Reads from the dispatch description, once, how many arguments each member can take, and later
 * refuses calls whose DISPPARAMS none of its members could take. A default-built instance has no
 * members, so its check lets every call through. Several members can share one DISPID, such as a
 * property's get and put. Check tries each member matching both the DISPID and the invocation
 * flags: the first to accept wins, otherwise the first refusal is returned.
 */
#include "server/DispatchArguments.h"

#include "support/TypeDescriptions.h"

namespace korvane {

namespace {

HRESULT refuseArgument(HRESULT result, UINT index, UINT* argumentError) {
  if (argumentError) *argumentError = index;
  return result;
}

}  // namespace

DispatchArguments::DispatchArguments(ITypeInfo& dispatchInfo) {
  const UINT count = typeAttributesOf(dispatchInfo)->cFuncs;
  for (UINT index = 0; index < count; ++index) {
    const FunctionDescription function = functionDescriptionOf(dispatchInfo, index);
    // A cParamsOpt of -1 marks a member that takes a variable number of arguments.
    Member member{function->memid, function->invkind, 0, 0, function->cParamsOpt == -1};
    for (SHORT i = 0; i < function->cParams; ++i) {
      const USHORT flags = function->lprgelemdescParam[i].paramdesc.wParamFlags;
      // The return value and the locale parameter never come from the caller, so they count
      // neither towards most nor required.
      if (flags & (PARAMFLAG_FRETVAL | PARAMFLAG_FLCID)) continue;
      ++member.most;
      if (!(flags & (PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT))) ++member.required;
    }
    members_.push_back(member);
  }
}

HRESULT DispatchArguments::check(DISPID member, WORD flags, const DISPPARAMS& params, UINT* argumentError) const {
  HRESULT refusal = S_OK;
  for (const Member& m : members_) {
    if (m.id != member || !(m.kind & flags)) continue;
    const HRESULT result = m.check(params, argumentError);
    if (SUCCEEDED(result)) return S_OK;
    // Later refusals are dropped, so the first matching member's reason is the one returned.
    if (refusal == S_OK) refusal = result;
  }
  // Still S_OK when no member matched, which leaves the call to the dispatcher.
  return refusal;
}

HRESULT DispatchArguments::Member::check(const DISPPARAMS& params, UINT* argumentError) const {
  if (variable) return S_OK;  // the dispatcher knows how to spread them
  if (params.cArgs > most) return DISP_E_BADPARAMCOUNT;
  // Invoke's checkParameters has already refused cNamedArgs above cArgs, so this cannot wrap.
  const UINT positional = params.cArgs - params.cNamedArgs;
  // For example, with most 3 and required 1, no arguments is refused and two are accepted.
  if (params.cNamedArgs == 0) return positional < required ? DISP_E_BADPARAMCOUNT : S_OK;

  // Which parameters the call gives: the positional ones first, then those
  // named by their index (a property's value by DISPID_PROPERTYPUT).
  const bool assignment = kind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF);
  std::vector<bool> given(most, false);
  for (UINT i = 0; i < positional; ++i) given[i] = true;
  for (UINT i = 0; i < params.cNamedArgs; ++i) {
    const DISPID name = params.rgdispidNamedArgs[i];
    // For a put with most 2, an index and a value, DISPID_PROPERTYPUT names parameter 1.
    const UINT parameter = assignment && name == DISPID_PROPERTYPUT ? most - 1 : static_cast<UINT>(name);
    // Any other negative DISPID names nothing. Naming a parameter already given, positionally or
    // by name, is refused too.
    if ((name < 0 && !(assignment && name == DISPID_PROPERTYPUT)) || parameter >= most || given[parameter]) {
      return refuseArgument(DISP_E_PARAMNOTFOUND, i, argumentError);
    }
    given[parameter] = true;
  }
  for (UINT i = 0; i < required; ++i) {
    if (!given[i]) return DISP_E_PARAMNOTOPTIONAL;
  }
  return S_OK;
}

}  // namespace korvane
