// The tag-table server of this computer: created once, cached until shutdown.
#include "comkit/mutex.h"
#include "core/guid_text.h"
#include "core/lto_mx_base.h"
#include "frame/trace.h"

namespace ttmx {
namespace {

// The ProgID registered for a class, empty when none can be found.
class ProgIdText {
  public:
    explicit ProgIdText(REFCLSID clsid) {
        if (FAILED(ProgIDFromCLSID(clsid, &m_progId))) {
            m_progId = nullptr;
        }
    }
    ~ProgIdText() { CoTaskMemFree(m_progId); }
    ProgIdText(const ProgIdText&) = delete;
    ProgIdText& operator=(const ProgIdText&) = delete;
    const wchar_t* c_str() const { return m_progId ? m_progId : L""; }

  private:
    LPOLESTR m_progId = nullptr;
};

}  // namespace

HRESULT CLtoMxBase::GetLocalInterface(IUnknown** ppServer) {
    if (!ppServer) {
        return E_INVALIDARG;
    }
    *ppServer = nullptr;
    comkit::CComPtr<IUnknown> local;
    HRESULT hrCreate = S_OK;
    {
        // Held across the creation so that concurrent first calls make one object; only callers of
        // the local server wait here.
        comkit::MutexLock guard(m_mtxLocalServer);
        if (!m_spLocalServer) {
            hrCreate = CoCreateInstance(*m_clsidLocalServer, nullptr, CLSCTX_ALL, *m_iidServer,
                                        m_spLocalServer.put_void());
            if (FAILED(hrCreate)) {
                m_spLocalServer.Release();
            }
        }
        local = m_spLocalServer;
    }
    if (!local) {
        TraceMessage(
            L"%s - CLtoMxBase::GetLocalInterface() ERROR: can't get local interface, CoCreateInstance(%s, %s) failed with hr=0x%08x\n",
            m_wszName, ProgIdText(*m_clsidLocalServer).c_str(), GuidText(*m_iidServer).c_str(), hrCreate);
        return FAILED(hrCreate) ? hrCreate : E_FAIL;
    }
    HRESULT hr = local->QueryInterface(*m_iidServer, reinterpret_cast<void**>(ppServer));
    if (FAILED(hr) || !*ppServer) {
        TraceMessage(
            L"%s - CLtoMxBase::GetLocalInterface() ERROR: can't get local interface, ILocalServerUnk->QueryInterface failed with hr=0x%08x\n",
            m_wszName, hr);
        return comkit::InterfaceResult(hr, *ppServer, E_FAIL);
    }
    return hr;
}

}  // namespace ttmx
