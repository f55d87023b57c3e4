// For tests and benchmarks: a ReadTagData made through IDispatch::Invoke the way a script makes
// it: the tag by value, the four outputs as VARIANTs by reference (value, quality, time stamp,
// unit). Header only.
#pragma once

#include "platform/win32.h"

namespace ttmx::test {

class ScriptReadTagData {
  public:
    // The dispatch identifier of ReadTagData.
    static constexpr DISPID kId = 1;

    // `tag` is borrowed: it must outlive the calls.
    explicit ScriptReadTagData(BSTR tag) {
        for (int i = 0; i < 4; ++i) {
            VariantInit(&m_outputs[i]);
            m_arguments[i].vt = VT_VARIANT | VT_BYREF;
            m_arguments[i].pvarVal = &m_outputs[3 - i];  // rgvarg holds the arguments in reverse order
        }
        VariantInit(&m_arguments[4]);
        m_arguments[4].vt = VT_BSTR;
        m_arguments[4].bstrVal = tag;
    }
    ScriptReadTagData(const ScriptReadTagData&) = delete;
    ScriptReadTagData& operator=(const ScriptReadTagData&) = delete;
    ~ScriptReadTagData() { Clear(); }

    // Invokes ReadTagData on `dispatch`; the outputs of an earlier call are cleared first.
    HRESULT Invoke(IDispatch* dispatch) {
        Clear();
        DISPPARAMS parameters = {m_arguments, nullptr, 5, 0};
        return dispatch->Invoke(kId, IID_NULL, 0, DISPATCH_METHOD, &parameters, nullptr, nullptr, nullptr);
    }
    void Clear() {
        for (VARIANT& output : m_outputs) {
            VariantClear(&output);
        }
    }

    const VARIANT& Value() const { return m_outputs[0]; }
    const VARIANT& Quality() const { return m_outputs[1]; }
    const VARIANT& TimeStamp() const { return m_outputs[2]; }
    const VARIANT& Unit() const { return m_outputs[3]; }

  private:
    VARIANT m_outputs[4];
    VARIANT m_arguments[5];
};

}  // namespace ttmx::test
