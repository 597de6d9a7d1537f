// Owner of the exception information of a late-bound call: an EXCEPINFO,
// zeroed, whose strings are freed when the owner goes, whatever the callee
// stored in them.
#pragma once
#include <windows.h>
#include <oaidl.h>

namespace korvane {

class ExcepInfo {
 public:
  ExcepInfo() = default;
  ExcepInfo(const ExcepInfo&) = delete;
  ExcepInfo& operator=(const ExcepInfo&) = delete;
  ~ExcepInfo() {
    SysFreeString(info_.bstrSource);
    SysFreeString(info_.bstrDescription);
    SysFreeString(info_.bstrHelpFile);
  }

  EXCEPINFO* get() { return &info_; }
  const EXCEPINFO* operator->() const { return &info_; }

 private:
  EXCEPINFO info_{};
};

}  // namespace korvane
