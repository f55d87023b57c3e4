// For tests and benchmarks: a ReadTagData made early-bound, and one made through IDispatch::Invoke, the tag
// by value and the four outputs by reference: the value as a VARIANT, quality, time stamp and unit either as
// references of their own types (as a compiled late-bound caller passes them) or as VARIANTs, as
// a script passes its variables, which the typed parameters refuse with DISP_E_TYPEMISMATCH.
// Header only.
#pragma once

#include "platform/win32.h"

namespace ttmx::test {

// One early-bound ReadTagData on `target` (any tag-table server face) with fresh outputs, freed
// again.
template <class TagTableServer>
HRESULT EarlyBoundReadTagData(TagTableServer* target, BSTR tag) {
    VARIANT value;
    VariantInit(&value);
    LONG quality = 0;
    DATE time = 0;
    BSTR unit = nullptr;
    const HRESULT hr = target->ReadTagData(tag, &value, &quality, &time, &unit);
    VariantClear(&value);
    SysFreeString(unit);
    return hr;
}

class LateBoundReadTagData {
  public:
    // The dispatch identifier of ReadTagData.
    static constexpr DISPID kId = 1;
    // The index in rgvarg of the quality, the first output a script's variable cannot receive.
    static constexpr UINT kQualityIndex = 2;

    // kTyped: references of the outputs' own types. kScriptVariables: every output a VARIANT by
    // reference. kScriptValueOnly: the value a VARIANT by reference, the others empty by value, as
    // a script passes `(quality)`: all that a script can get back is the value.
    enum class Outputs { kTyped, kScriptVariables, kScriptValueOnly };

    // `tag` is borrowed: it must outlive the calls.
    explicit LateBoundReadTagData(BSTR tag, Outputs outputs = Outputs::kTyped) {
        for (VARIANT& output : m_variables) {
            VariantInit(&output);
        }
        // rgvarg holds the arguments in reverse order: unit, time stamp, quality, value, tag.
        for (int i = 0; i < 4; ++i) {
            m_arguments[i].vt = VT_VARIANT | VT_BYREF;
            m_arguments[i].pvarVal = &m_variables[3 - i];
        }
        if (outputs == Outputs::kTyped) {
            m_arguments[0].vt = VT_BSTR | VT_BYREF;
            m_arguments[0].pbstrVal = &m_unit;
            m_arguments[1].vt = VT_DATE | VT_BYREF;
            m_arguments[1].pdate = &m_timeStamp;
            m_arguments[2].vt = VT_I4 | VT_BYREF;
            m_arguments[2].plVal = &m_quality;
        } else if (outputs == Outputs::kScriptValueOnly) {
            for (int i = 0; i < 3; ++i) {
                VariantInit(&m_arguments[i]);
            }
        }
        VariantInit(&m_arguments[4]);
        m_arguments[4].vt = VT_BSTR;
        m_arguments[4].bstrVal = tag;
    }
    LateBoundReadTagData(const LateBoundReadTagData&) = delete;
    LateBoundReadTagData& operator=(const LateBoundReadTagData&) = delete;
    ~LateBoundReadTagData() { Clear(); }

    // Invokes ReadTagData on `dispatch`; the outputs of an earlier call are cleared first. A
    // failure of the method itself is DISP_E_EXCEPTION, its code then in MethodResult().
    HRESULT Invoke(IDispatch* dispatch, UINT* argumentError = nullptr) {
        Clear();
        DISPPARAMS parameters = {m_arguments, nullptr, 5, 0};
        UINT unused = 0;
        EXCEPINFO exception{};
        m_invoked = dispatch->Invoke(kId, IID_NULL, 0, DISPATCH_METHOD, &parameters, nullptr, &exception,
                                     argumentError ? argumentError : &unused);
        m_methodResult = m_invoked == DISP_E_EXCEPTION ? exception.scode : m_invoked;
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
        return m_invoked;
    }
    // What the last call's method returned (or Invoke's own refusal).
    HRESULT MethodResult() const { return m_methodResult; }
    void Clear() {
        for (VARIANT& output : m_variables) {
            VariantClear(&output);
        }
        SysFreeString(m_unit);
        m_unit = nullptr;
        m_quality = 0;
        m_timeStamp = 0;
    }

    const VARIANT& Value() const { return m_variables[0]; }
    // The typed outputs.
    LONG Quality() const { return m_quality; }
    DATE TimeStamp() const { return m_timeStamp; }
    BSTR Unit() const { return m_unit; }

  private:
    VARIANT m_variables[4];  // value, quality, time stamp, unit as a script holds them
    LONG m_quality = 0;
    DATE m_timeStamp = 0;
    BSTR m_unit = nullptr;
    VARIANT m_arguments[5];
    HRESULT m_invoked = E_UNEXPECTED;
    HRESULT m_methodResult = E_UNEXPECTED;
};

}  // namespace ttmx::test
