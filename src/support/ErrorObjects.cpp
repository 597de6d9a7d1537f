/*
 * Reads the error object that a failed COM call left on this thread, but only when the object
 * declares through ISupportErrorInfo that the interface reports failures this way.
 */
#include "support/ErrorObjects.h"

#include "support/Bstr.h"
#include "support/ComPtr.h"
#include "support/Text.h"

namespace korvane {

std::optional<std::wstring> errorDescription(IUnknown* object, REFIID iid) {
  if (!object) return std::nullopt;
  ComPtr<ISupportErrorInfo> support;
  if (FAILED(queryInterface(*object, support)) || support->InterfaceSupportsErrorInfo(iid) != S_OK) {
    return std::nullopt;
  }
  ComPtr<IErrorInfo> info;
  Bstr description;
  // GetErrorInfo answers S_FALSE when there is no error object; that case is treated as no
  // description.
  if (GetErrorInfo(0, info.put()) != S_OK || !info || FAILED(info->GetDescription(description.put()))) {
    return std::nullopt;
  }
  const std::wstring_view text = trimmedEnd(description.view(), whiteSpace);
  if (text.empty()) return std::nullopt;
  return std::wstring(text);
}

}  // namespace korvane
