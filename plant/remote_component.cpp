/*
 * Runs the multiplexer object in this process over the plant's gRPC services and turns its tag
 * reads into text. Start has to succeed before anything is read, since it fills the two interface
 * pointers that Read and Prefixes call through without a check.
 */
#include "plant/remote_component.h"

#include "comkit/bstr.h"
#include "comkit/variant.h"
#include "mx/QvTTMx.h"
#include "plant/tag_table_service.h"
#include "standins/program_text.h"

namespace ttmx::plant {

RemoteComponent::RemoteComponent(std::shared_ptr<standins::SimulatedPlant> plant, AddressMap addresses,
                                 std::wstring localHost)
    : m_plant(plant),
      m_services(std::make_unique<RemoteServices>(plant, std::move(addresses), std::move(localHost))) {}

RemoteComponent::~RemoteComponent() {
    Release();
    // Goes after Release, so the object whose threads Release has joined is gone before the
    // services are.
    m_services.reset();
}

HRESULT RemoteComponent::Start() {
    HRESULT hr = m_services->Status();
    if (FAILED(hr)) {
        return hr;
    }
    hr = RegisterMultiplexerClass(&m_class);
    if (FAILED(hr)) {
        return hr;
    }
    return CreateMultiplexerObject(&m_mx, &m_tagTable);
}

RemoteRead RemoteComponent::Read(std::wstring_view prefixedName) {
    RemoteRead read;
    comkit::CComBSTR name(prefixedName);
    comkit::CComVariant value;
    comkit::CComBSTR unit;
    LONG quality = 0;
    DATE timeStamp = 0;
    read.hr = m_tagTable->ReadTagData(name, value.put(), &quality, &timeStamp, unit.put());
    if (SUCCEEDED(read.hr)) {
        // A string is taken by its stored length, so embedded nulls survive. After a failed read
        // the text stays empty and only hr tells why.
        read.value = value.Type() == VT_BSTR
                         ? std::wstring(value.Get().bstrVal, SysStringLen(value.Get().bstrVal))
                         : standins::FormatValue(value.Get());
    }
    return read;
}

RemoteRead RemoteComponent::AnsweringHost(std::wstring_view prefix) {
    // The prefix has to bring its own separator: "Plant7::" is joined directly with the tag's
    // name.
    return Read(std::wstring(prefix) + standins::FromUtf8(kAnsweringHostTag));
}

HRESULT RemoteComponent::Prefixes(std::wstring* joined) {
    comkit::CComBSTR prefixes;
    // joined is overwritten on failure too, so callers go by the result.
    HRESULT hr = m_mx->GetAllServerPrefixes(0, 0, prefixes.put());
    *joined = std::wstring(prefixes.View());
    return hr;
}

void RemoteComponent::Release() {
    m_tagTable.Release();
    m_mx.Release();  // the last reference: the core stops and joins its threads
    m_class.Revoke();
}

}  // namespace ttmx::plant
