// Which server serves a prefix, and that server's interface.
#include <string_view>
#include <utility>

#include "comkit/critical_section.h"
#include "core/lto_mx_base.h"
#include "frame/trace.h"

namespace ttmx {
namespace {

// Outcome of the decision: the chosen server text (not owned; valid while the lock is held), or
// null when the prefix cannot be used (already traced).
struct Decision {
    BSTR chosen = nullptr;
    std::wstring_view literal;
};

}  // namespace

HRESULT CLtoMxBase::ChooseServerHeld(BSTR bstrPrefix, unsigned length, BSTR* pbstrServer, bool* pbUsesPrefix) {
    AssertTableLockReaderHeld();
    // The settings are read here, not in the lambdas below: the analysis checks a lambda as a
    // function of its own that holds no lock.
    const bool localOnClients = *m_bLocalServerOnClients;
    const bool isClient = m_bIsClient != FALSE;
    const bool isMultiClient = m_bIsMultiClient != FALSE;
    const BSTR ownPrefix = m_bstrOwnPrefix;
    const BSTR defaultServer = m_bstrDefaultServer;
    // Only the calls without a prefix and those for "@default::" read the default server.
    auto configuredDefault = [defaultServer] {
        return SysStringLen(defaultServer) != 0 ? defaultServer : nullptr;
    };
    Decision decision;
    auto fail = [&](const wchar_t* format) {
        TraceMessage(format, m_wszName, TextOf(bstrPrefix));
        return S_FALSE;
    };
    auto useLocal = [&] { decision.literal = kLocalHostPrefix; };
    auto useOwn = [&] { decision.chosen = ownPrefix; };

    if (NamesServerItselfHeld(bstrPrefix, length)) {
        decision.chosen = bstrPrefix;
    } else if (length == 0) {
        if (isClient) {
            localOnClients ? useLocal() : useOwn();
        } else if (isMultiClient) {
            if (localOnClients) {
                useLocal();
            } else if (!(decision.chosen = configuredDefault())) {
                return fail(
                    L"%s - CLtoMxBase::DetermineServerToUse() ERROR: default server not defined, can't use calls without server-prefix\n");
            }
        } else {
            useLocal();
        }
    } else if (EqualsIgnoringAsciiCase(bstrPrefix, length, kDefaultKeyword)) {
        if (isClient) {
            useOwn();
        } else if (!(decision.chosen = configuredDefault())) {
            return fail(
                L"%s - CLtoMxBase::DetermineServerToUse() ERROR: default server not defined, can't use '@default::'\n");
        }
    } else if (EqualsIgnoringAsciiCase(bstrPrefix, length, kLocalKeyword) ||
               EqualsIgnoringAsciiCase(bstrPrefix, length, kLocalHostPrefix)) {
        if (isClient) {
            localOnClients ? useLocal() : useOwn();
        } else if (isMultiClient && !localOnClients) {
            return fail(
                L"%s - CLtoMxBase::DetermineServerToUse() ERROR: prefix '%s' can't be used (no local server may be used on clients in this multiplexer)\n");
        } else {
            useLocal();
        }
    } else {
        useLocal();  // the own prefix on a computer that is no client
    }

    if (pbUsesPrefix && decision.chosen == bstrPrefix) {
        *pbUsesPrefix = true;
        return S_OK;
    }
    BSTR copy = !decision.literal.empty()
                    ? SysAllocStringLen(decision.literal.data(), static_cast<UINT>(decision.literal.size()))
                    : SysAllocStringLen(decision.chosen, SysStringLen(decision.chosen));
    if (!copy) {
        return E_OUTOFMEMORY;
    }
    *pbstrServer = copy;
    return S_OK;
}

void CLtoMxBase::DetermineServerToUse(BSTR bstrPrefix, BSTR* pbstrServer) {
    ServersReadLock lock(m_csServers);
    ChooseServerHeld(bstrPrefix, SysStringLen(bstrPrefix), pbstrServer);
}

HRESULT CLtoMxBase::GetInterfaceForServer(BSTR bstrPrefix, IUnknown** ppServer, BSTR* pbstrHostPC) {
    const unsigned prefixLength = SysStringLen(bstrPrefix);
    if (!ppServer) {
        return ServeDecidedServer(bstrPrefix, prefixLength, ppServer, pbstrHostPC);
    }
    // The usual call names a remote server by its own prefix: one hold of the table for the
    // decision and the look-up, so a reload cannot come between them and the hot path takes the
    // lock once. Every call into a server or proxy comes after it.
    ProxyLookup lookup;
    bool namesServerItself = false;
    {
        ServersReadLock lock(m_csServers);
        namesServerItself = NamesServerItselfHeld(bstrPrefix, prefixLength);
        if (namesServerItself) {
            LookUpProxyHeld(std::wstring_view(bstrPrefix, prefixLength), pbstrHostPC != nullptr, false, &lookup);
        }
    }
    if (!namesServerItself) {
        return ServeDecidedServer(bstrPrefix, prefixLength, ppServer, pbstrHostPC);
    }
    if (lookup.found == ProxyLookup::Found::Proxy) {
        return ReuseProxy(lookup, bstrPrefix, ppServer, pbstrHostPC);  // the hit path
    }
    return ReachRemoteServer(std::move(lookup), bstrPrefix, prefixLength, ppServer, pbstrHostPC);
}

HRESULT CLtoMxBase::ServeDecidedServer(BSTR bstrPrefix, unsigned prefixLength, IUnknown** ppServer,
                                       BSTR* pbstrHostPC) {
    comkit::CComBSTR chosen;
    bool usesPrefix = false;
    BSTR server = nullptr;
    unsigned serverLength = 0;
    bool isLocal = false;
    ProxyLookup lookup;
    {
        ServersReadLock lock(m_csServers);
        if (ChooseServerHeld(bstrPrefix, prefixLength, chosen.put(), &usesPrefix) == E_OUTOFMEMORY) {
            return E_OUTOFMEMORY;
        }
        if (usesPrefix) {
            // The caller's own prefix, which the decision found to be no keyword: not "localhost::".
            server = bstrPrefix;
            serverLength = prefixLength;
        } else {
            server = chosen.Get();
            serverLength = chosen.Length();
            isLocal = EqualsIgnoringAsciiCase(server, serverLength, kLocalHostPrefix);
        }
        if (serverLength != 0 && !isLocal && ppServer) {
            LookUpProxyHeld(std::wstring_view(server, serverLength), pbstrHostPC != nullptr, false, &lookup);
        }
    }
    if (serverLength == 0) {
        TraceMessage(L"%s - CLtoMxBase::GetInterfaceForServer() ERROR: can't use the prefix '%s'!\n",
                     m_wszName, TextOf(bstrPrefix));
        return E_FAIL;
    }
    if (isLocal) {
        HRESULT hr = GetLocalInterface(ppServer);
        if (pbstrHostPC) {
            *pbstrHostPC = SysAllocString(L"");
        }
        return hr;
    }
    if (!ppServer) {
        return E_INVALIDARG;
    }
    return ReachRemoteServer(std::move(lookup), server, serverLength, ppServer, pbstrHostPC);
}

}  // namespace ttmx
