/*
 * Checks a client's document name and returns it with / turned into \. Each refusal is a
 * BadArgument failure that says which rule failed and shows an example of a good name.
 * documentName rejects a drive name first, then walks the components between backslashes, checking
 * each with checkComponent.
 */
#include "documents/DocumentNames.h"

#include "support/Failure.h"
#include "support/PathNames.h"
#include "support/UnicodeText.h"

namespace korvane {
namespace {

Failure refused(std::wstring_view name, const std::wstring& why) {
  return Failure(FailureKind::BadArgument,
                 L"Name " + shown(name) + L" is not a relative file name: " + why +
                     L". Give the file's path relative to the folder it is stored from, such as invoices\\2024\\a.pdf");
}

void checkComponent(std::wstring_view name, std::wstring_view component) {
  if (component.empty()) throw refused(name, L"it has an empty component (\\\\ or a \\ at its start or end)");
  if (component == L"." || component == L"..") throw refused(name, L"it has a . or .. component");
  for (const wchar_t c : component) {
    // Refusing ':' also refuses stream names such as a.txt:s.
    if (c < 32 || std::wstring_view(L"<>:\"|?*").find(c) != std::wstring_view::npos) {
      throw refused(name, L"it holds a character no file name may hold (a control character or one of < > : \" | ? *)");
    }
  }
  if (component.back() == L'.' || component.back() == L' ') {
    throw refused(name, L"a component ends with a dot or a space, which Windows drops");
  }
  if (isReservedDeviceName(component)) throw refused(name, L"a component is the name of a device (CON, NUL, COM1, ...)");
}

}  // namespace

std::wstring documentName(std::wstring_view given) {
  requireWholeCharacters(L"Name " + shown(given), given);
  std::wstring name(given);
  for (wchar_t& c : name) {
    // The conversion comes before the checks, so a/b and a\b are checked and stored alike.
    if (c == L'/') c = L'\\';
  }
  if (name.empty()) throw refused(given, L"it is empty");
  if (isDriveAndColon(name)) throw refused(given, L"it names a drive");
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find(L'\\', start);
    // The last component runs to npos. A leading or trailing backslash yields an empty component,
    // so an absolute "\x" is refused here.
    checkComponent(given, std::wstring_view(name).substr(start, end == std::wstring::npos ? end : end - start));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return name;
}

}  // namespace korvane
