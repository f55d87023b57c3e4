// The braced registry string form of a GUID, for trace lines; empty when it cannot be formatted.
#pragma once

#include "platform/win32.h"

namespace ttmx {

class GuidText {
  public:
    explicit GuidText(REFGUID guid) {
        if (StringFromGUID2(guid, m_text, kChars) == 0) {
            m_text[0] = L'\0';
        }
    }
    const wchar_t* c_str() const { return m_text; }

  private:
    static constexpr int kChars = 40;
    wchar_t m_text[kChars];
};

}  // namespace ttmx
