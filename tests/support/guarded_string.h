// For tests: a BSTR whose terminator is the last character of a readable page, followed by a page
// that cannot be read: code that reads past the string's end faults at once instead of reading
// whatever happens to follow it.
#pragma once

#include "platform/win32.h"

namespace ttmx::test {

class GuardedString {
  public:
    explicit GuardedString(const wchar_t* text);
    ~GuardedString();
    GuardedString(const GuardedString&) = delete;
    GuardedString& operator=(const GuardedString&) = delete;

    // Null when the pages could not be set up.
    BSTR Get() const { return m_text; }

  private:
    void* m_pages = nullptr;
    size_t m_pageSize = 0;
    BSTR m_text = nullptr;
};

}  // namespace ttmx::test
