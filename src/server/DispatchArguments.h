// The parameters of the members of a dispatch description, read once from
// the type library, so that a late-bound call whose arguments no member can
// take is refused before it reaches the platform's dispatcher, which passes
// over surplus and unknown named arguments instead of refusing them.
#pragma once
#include <windows.h>
#include <oaidl.h>

#include <vector>

namespace korvane {

class DispatchArguments {
 public:
  DispatchArguments() = default;
  // Throws Failure when the description cannot be read.
  explicit DispatchArguments(ITypeInfo& dispatchInfo);

  // Whether a call of `member` with the invocation `flags` may carry the
  // arguments of `params`: S_OK, or
  //  - DISP_E_BADPARAMCOUNT for more arguments than the member declares
  //    (its optional ones included) or, with none named, fewer than it
  //    requires;
  //  - DISP_E_PARAMNOTFOUND for a named argument that names no parameter,
  //    or one already given (its index in argumentError);
  //  - DISP_E_PARAMNOTOPTIONAL for a required parameter that named
  //    arguments leave out.
  // The return value and a locale parameter are not arguments. A member the
  // description lacks is left to the dispatcher.
  HRESULT check(DISPID member, WORD flags, const DISPPARAMS& params, UINT* argumentError) const;

 private:
  struct Member {
    DISPID id;
    INVOKEKIND kind;
    UINT required;
    UINT most;
    bool variable;  // takes any number of arguments after its own

    HRESULT check(const DISPPARAMS& params, UINT* argumentError) const;
  };
  std::vector<Member> members_;
};

}  // namespace korvane
