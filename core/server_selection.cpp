// Which server serves a prefix, and that server's interface.
#include "comkit/critical_section.h"
#include "core/lto_mx_base.h"
#include "frame/trace.h"

namespace ttmx {
namespace {

// Outcome of the decision: the chosen server text (not owned; valid while the lock is held), or
// null when the prefix cannot be used (already traced).
struct Decision {
    BSTR chosen = nullptr;
    const wchar_t* literal = nullptr;
};

}  // namespace

// Applies the decision under m_csServers and copies the result before the lock goes, because a
// reload replaces the default server while calls run. E_OUTOFMEMORY when the copy fails, S_FALSE
// when the prefix cannot be used. With pbUsesPrefix, a decision for the caller's own prefix
// makes no copy: *pbUsesPrefix becomes true and *pbstrServer stays null.
static HRESULT ChooseServer(CLtoMxBase& core, BSTR bstrPrefix, BSTR* pbstrServer,
                            bool* pbUsesPrefix = nullptr) {
    ServersLock lock(core.m_csServers);
    const bool localOnClients = core.m_bLocalServerOnClients;
    const bool isClient = core.m_bIsClient != FALSE;
    const bool isMultiClient = core.m_bIsMultiClient != FALSE;
    Decision decision;
    auto fail = [&](const wchar_t* format) {
        TraceMessage(format, core.m_wszName, TextOf(bstrPrefix));
        return S_FALSE;
    };
    auto useLocal = [&] { decision.literal = kLocalHostPrefix; };
    auto useOwn = [&] { decision.chosen = core.m_bstrOwnPrefix; };
    auto defaultServer = [&]() -> BSTR {
        return core.m_bstrDefaultServer.Length() != 0 ? static_cast<BSTR>(core.m_bstrDefaultServer) : nullptr;
    };

    if (SysStringLen(bstrPrefix) == 0) {
        if (isClient) {
            localOnClients ? useLocal() : useOwn();
        } else if (isMultiClient) {
            if (localOnClients) {
                useLocal();
            } else if (!(decision.chosen = defaultServer())) {
                return fail(
                    L"%s - CLtoMxBase::DetermineServerToUse() ERROR: default server not defined, can't use "
                    L"calls without server-prefix\n");
            }
        } else {
            useLocal();
        }
    } else if (EqualsIgnoringAsciiCase(bstrPrefix, kDefaultKeyword)) {
        if (isClient) {
            useOwn();
        } else if (!(decision.chosen = defaultServer())) {
            return fail(
                L"%s - CLtoMxBase::DetermineServerToUse() ERROR: default server not defined, can't use "
                L"'@default::'\n");
        }
    } else if (EqualsIgnoringAsciiCase(bstrPrefix, kLocalKeyword) ||
               EqualsIgnoringAsciiCase(bstrPrefix, kLocalHostPrefix)) {
        if (isClient) {
            localOnClients ? useLocal() : useOwn();
        } else if (isMultiClient && !localOnClients) {
            return fail(
                L"%s - CLtoMxBase::DetermineServerToUse() ERROR: prefix '%s' can't be used (no local server "
                L"may be used on clients in this multiplexer)\n");
        } else {
            useLocal();
        }
    } else if (!isClient && CompareNoCase(bstrPrefix, core.m_bstrOwnPrefix) == 0) {
        useLocal();
    } else {
        decision.chosen = bstrPrefix;
    }

    if (pbUsesPrefix && decision.chosen == bstrPrefix) {
        *pbUsesPrefix = true;
        return S_OK;
    }
    BSTR copy = decision.literal ? SysAllocString(decision.literal)
                                 : SysAllocStringLen(decision.chosen, SysStringLen(decision.chosen));
    if (!copy) {
        return E_OUTOFMEMORY;
    }
    *pbstrServer = copy;
    return S_OK;
}

void CLtoMxBase::DetermineServerToUse(BSTR bstrPrefix, BSTR* pbstrServer) {
    ChooseServer(*this, bstrPrefix, pbstrServer);
}

HRESULT CLtoMxBase::GetInterfaceForServer(BSTR bstrPrefix, IUnknown** ppServer, BSTR* pbstrHostPC) {
    comkit::CComBSTR chosen;
    bool usesPrefix = false;
    if (ChooseServer(*this, bstrPrefix, chosen.put(), &usesPrefix) == E_OUTOFMEMORY) {
        return E_OUTOFMEMORY;
    }
    BSTR server = usesPrefix ? bstrPrefix : chosen.Get();
    if (SysStringLen(server) == 0) {
        TraceMessage(L"%s - CLtoMxBase::GetInterfaceForServer() ERROR: can't use the prefix '%s'!\n",
                     m_wszName, TextOf(bstrPrefix));
        return E_FAIL;
    }
    if (EqualsIgnoringAsciiCase(server, kLocalHostPrefix)) {
        HRESULT hr = GetLocalInterface(ppServer);
        if (pbstrHostPC) {
            *pbstrHostPC = SysAllocString(L"");
        }
        return hr;
    }
    return GetProxyInterface(server, ppServer, pbstrHostPC);
}

}  // namespace ttmx
