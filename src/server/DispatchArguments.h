// How many arguments the members of a dispatch description take, read once
// from the type library, so that a late-bound call with a count that no
// member takes is refused before it reaches the platform's dispatcher (which
// passes over surplus arguments instead of refusing them).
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

  // Whether a call of `member` with the invocation `flags` may carry `count`
  // arguments: those the member declares, its optional ones included, and at
  // least its required ones. The return value and a locale parameter are not
  // arguments. A member the description lacks is left to the dispatcher.
  bool accepts(DISPID member, WORD flags, UINT count) const;

 private:
  struct Member {
    DISPID id;
    INVOKEKIND kind;
    UINT required;
    UINT most;  // UINT_MAX for a member that takes any number
  };
  std::vector<Member> members_;
};

}  // namespace korvane
