/*
 * Carries tag table calls to one named server over gRPC and turns the replies back into COM
 * values. The methods share one path: refuse null pointers, encode the arguments, let Send make
 * the call and let Output decode the VARIANT. The HRESULT runs through that path, so a failure of
 * the transport or of the tag table passes Output unchanged and the reply is not decoded.
 * Arguments that cannot be encoded end the call before Send, so they do not show in RemotePlant's
 * call counts.
 */
#include "plant/remote_tag_table_server.h"

#include "comkit/bstr.h"
#include "comkit/variant.h"
#include "plant/channel_settings.h"
#include "plant/grpc_result.h"
#include "plant/variant_codec.h"
#include "standins/program_text.h"

namespace ttmx::plant {
namespace {

using standins::FromUtf8;
using standins::ToUtf8;

}  // namespace

// Send relies on the plant, stub and server name set here, so an object made in another way must
// not be called.
HRESULT RemoteTagTableServer::Create(std::shared_ptr<RemotePlant> plant,
                                     std::shared_ptr<grpc::Channel> channel, std::wstring server,
                                     standins::ObjectPtr<RemoteTagTableServer>* out) {
    if (!out || !plant || !channel) {
        return E_POINTER;
    }
    HRESULT hr = standins::CreateObject(out);
    if (FAILED(hr)) {
        return hr;
    }
    (*out)->m_plant = std::move(plant);
    (*out)->m_stub = TagTable::NewStub(std::move(channel));
    (*out)->m_serverUtf8 = ToUtf8(server);
    (*out)->m_server = std::move(server);
    return S_OK;
}

// Makes one blocking call and counts it once, as answered or failed. The types are deduced from
// the method pointer; a request needs a server field, and a reply a result with host and hresult.
// The value returned after an answer is the tag table's own HRESULT, which may be a failure even
// though the call counts as answered.
template <class Request, class Reply>
HRESULT RemoteTagTableServer::Send(grpc::Status (TagTable::Stub::*method)(grpc::ClientContext*,
                                                                          const Request&, Reply*),
                                   Request* request, Reply* reply, const char* name) {
    request->set_server(m_serverUtf8);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + kCallDeadline);
    // Standard smart pointers have no ->* operator, hence get().
    const grpc::Status status = (m_stub.get()->*method)(&context, *request, reply);
    // A deadline that has passed ends here too, so kCallNotDelivered does not prove that the
    // server did nothing.
    if (!status.ok()) {
        m_plant->NoteError(Describe(status, ToUtf8(m_server) + " " + name));
        m_plant->CountCall(m_server, L"");
        return kCallNotDelivered;
    }
    // In protobuf a reply without a result reads as one with an empty host, so it is refused here
    // as well. CountCall takes an empty host for a failure, so such a reply does not count as
    // answered.
    const std::wstring host = FromUtf8(reply->result().host());
    if (host.empty()) {
        m_plant->NoteError(ToUtf8(m_server) + " " + name + ": a reply that names no host");
        m_plant->CountCall(m_server, L"");
        return kUnrepresentableValue;
    }
    m_plant->CountCall(m_server, host);
    return reply->result().hresult();
}

// Decodes into a local value first, so a reply that cannot be decoded leaves the caller's VARIANT
// as it was. On success the incoming hr is returned rather than S_OK, so a code such as S_FALSE
// from the tag table reaches the caller.
HRESULT RemoteTagTableServer::Output(HRESULT hr, const Variant& wire, VARIANT* out, const char* name) {
    if (FAILED(hr)) {
        return hr;
    }
    comkit::CComVariant value;
    HRESULT decoded = DecodeVariant(wire, value.put());
    if (FAILED(decoded)) {
        m_plant->NoteError(ToUtf8(m_server) + " " + name + ": a value the encoding does not allow");
        return decoded;
    }
    return SUCCEEDED(value.Detach(out)) ? hr : E_FAIL;
}

STDMETHODIMP RemoteTagTableServer::ReadTagData(BSTR bstrTagName, VARIANT* pvarValue, LONG* plQuality,
                                               DATE* pdtTimeStamp, BSTR* pbstrUnit) {
    if (!pvarValue || !plQuality || !pdtTimeStamp || !pbstrUnit) {
        return E_POINTER;
    }
    ReadTagDataRequest request;
    if (HRESULT refused = EncodeText(bstrTagName, request.mutable_tag_name()); FAILED(refused)) {
        return refused;
    }
    ReadTagDataReply reply;
    HRESULT hr = Send(&TagTable::Stub::ReadTagData, &request, &reply, "ReadTagData");
    // Held locally because allocating the unit can still fail; the caller's outputs are written
    // after that last check.
    comkit::CComVariant value;
    hr = Output(hr, reply.value(), value.put(), "ReadTagData");
    if (FAILED(hr)) {
        return hr;
    }
    const std::wstring unit = FromUtf8(reply.unit());
    // An empty unit gives an empty BSTR, so null can only mean that memory ran out. The caller
    // owns the string and frees it.
    BSTR unitText = SysAllocStringLen(unit.data(), static_cast<UINT>(unit.size()));
    if (!unitText) {
        return E_OUTOFMEMORY;
    }
    value.Detach(pvarValue);
    *plQuality = reply.quality();
    *pdtTimeStamp = reply.time_stamp();
    *pbstrUnit = unitText;
    return hr;
}

STDMETHODIMP RemoteTagTableServer::GetAllTypes(BSTR bstrServerPrefix, VARIANT* pvarTypes) {
    if (!pvarTypes) {
        return E_POINTER;
    }
    ServerPrefixRequest request;
    if (HRESULT refused = EncodeText(bstrServerPrefix, request.mutable_server_prefix()); FAILED(refused)) {
        return refused;
    }
    VariantReply reply;
    HRESULT hr = Send(&TagTable::Stub::GetAllTypes, &request, &reply, "GetAllTypes");
    return Output(hr, reply.value(), pvarTypes, "GetAllTypes");
}

STDMETHODIMP RemoteTagTableServer::EnumData(LONG lStartIndex, BSTR bstrServerPrefix, VARIANT* pvarTagNames,
                                            LONG lMaxCount) {
    if (!pvarTagNames) {
        return E_POINTER;
    }
    EnumDataRequest request;
    // The start index and the count go out as given; judging them is left to the tag table,
    // through the HRESULT it returns.
    request.set_start_index(lStartIndex);
    if (HRESULT refused = EncodeText(bstrServerPrefix, request.mutable_server_prefix()); FAILED(refused)) {
        return refused;
    }
    request.set_max_count(lMaxCount);
    VariantReply reply;
    HRESULT hr = Send(&TagTable::Stub::EnumData, &request, &reply, "EnumData");
    return Output(hr, reply.value(), pvarTagNames, "EnumData");
}

// pvarPropertyName is input only, although it comes by pointer: it is encoded and not written to.
STDMETHODIMP RemoteTagTableServer::ReadTagProperty(BSTR bstrTagName, VARIANT* pvarPropertyName,
                                                   VARIANT* pvarValue) {
    if (!pvarPropertyName || !pvarValue) {
        return E_POINTER;
    }
    ReadTagPropertyRequest request;
    if (HRESULT refused = EncodeText(bstrTagName, request.mutable_tag_name()); FAILED(refused)) {
        return refused;
    }
    HRESULT hr = EncodeVariant(*pvarPropertyName, request.mutable_property_name());
    if (FAILED(hr)) {
        return hr;
    }
    VariantReply reply;
    hr = Send(&TagTable::Stub::ReadTagProperty, &request, &reply, "ReadTagProperty");
    return Output(hr, reply.value(), pvarValue, "ReadTagProperty");
}

STDMETHODIMP RemoteTagTableServer::GetAllAreaPrefixes(BSTR bstrServerPrefix, VARIANT* pvarAreaPrefixes) {
    if (!pvarAreaPrefixes) {
        return E_POINTER;
    }
    ServerPrefixRequest request;
    if (HRESULT refused = EncodeText(bstrServerPrefix, request.mutable_server_prefix()); FAILED(refused)) {
        return refused;
    }
    VariantReply reply;
    HRESULT hr = Send(&TagTable::Stub::GetAllAreaPrefixes, &request, &reply, "GetAllAreaPrefixes");
    return Output(hr, reply.value(), pvarAreaPrefixes, "GetAllAreaPrefixes");
}

STDMETHODIMP RemoteTagTableServer::EnumTagsForTagPointByTag(BSTR bstrServerPrefix, VARIANT* pvarTags,
                                                            LONG lFlags) {
    if (!pvarTags) {
        return E_POINTER;
    }
    EnumTagsForTagPointByTagRequest request;
    if (HRESULT refused = EncodeText(bstrServerPrefix, request.mutable_server_prefix()); FAILED(refused)) {
        return refused;
    }
    request.set_flags(lFlags);
    // pvarTags is both input and output: its content is encoded here and replaced by Output after
    // a successful call. A failed call or a reply that cannot be decoded leaves the caller's input
    // in place.
    HRESULT hr = EncodeVariant(*pvarTags, request.mutable_tags());
    if (FAILED(hr)) {
        return hr;
    }
    VariantReply reply;
    hr = Send(&TagTable::Stub::EnumTagsForTagPointByTag, &request, &reply, "EnumTagsForTagPointByTag");
    return Output(hr, reply.value(), pvarTags, "EnumTagsForTagPointByTag");
}

STDMETHODIMP RemoteTagTableServer::ReadTagPropertiesForTagPointByTag(BSTR bstrTagName,
                                                                     VARIANT* pvarProperties) {
    if (!pvarProperties) {
        return E_POINTER;
    }
    ReadTagPropertiesForTagPointByTagRequest request;
    if (HRESULT refused = EncodeText(bstrTagName, request.mutable_tag_name()); FAILED(refused)) {
        return refused;
    }
    VariantReply reply;
    HRESULT hr = Send(&TagTable::Stub::ReadTagPropertiesForTagPointByTag, &request, &reply,
                      "ReadTagPropertiesForTagPointByTag");
    return Output(hr, reply.value(), pvarProperties, "ReadTagPropertiesForTagPointByTag");
}

STDMETHODIMP RemoteTagTableServer::GetAvailableTagStates(BSTR bstrServerPrefix, LONG lLanguageId,
                                                         VARIANT* pvarStateIds, VARIANT* pvarStateNames) {
    if (!pvarStateIds || !pvarStateNames) {
        return E_POINTER;
    }
    GetAvailableTagStatesRequest request;
    if (HRESULT refused = EncodeText(bstrServerPrefix, request.mutable_server_prefix()); FAILED(refused)) {
        return refused;
    }
    request.set_language_id(lLanguageId);
    GetAvailableTagStatesReply reply;
    HRESULT hr = Send(&TagTable::Stub::GetAvailableTagStates, &request, &reply, "GetAvailableTagStates");
    // The ids wait in a local until the names are decoded. The first Output's hr feeds the second:
    // if the ids fail, the second returns that failure without touching pvarStateNames; if the
    // names fail, the ids are dropped with the local.
    comkit::CComVariant ids;
    hr = Output(hr, reply.state_ids(), ids.put(), "GetAvailableTagStates");
    hr = Output(hr, reply.state_names(), pvarStateNames, "GetAvailableTagStates");
    if (SUCCEEDED(hr)) {
        ids.Detach(pvarStateIds);
    }
    return hr;
}

STDMETHODIMP RemoteTagTableServer::GetCurrentTagStates(BSTR bstrServerPrefix, LONG lLanguageId, LONG lFlags,
                                                       VARIANT* pvarTagNames, VARIANT* pvarStates) {
    if (!pvarTagNames || !pvarStates) {
        return E_POINTER;
    }
    GetCurrentTagStatesRequest request;
    if (HRESULT refused = EncodeText(bstrServerPrefix, request.mutable_server_prefix()); FAILED(refused)) {
        return refused;
    }
    request.set_language_id(lLanguageId);
    request.set_flags(lFlags);
    // The names travel both ways through the same VARIANT, so they must be encoded before anything
    // is written to it.
    HRESULT hr = EncodeVariant(*pvarTagNames, request.mutable_tag_names());
    if (FAILED(hr)) {
        return hr;
    }
    GetCurrentTagStatesReply reply;
    hr = Send(&TagTable::Stub::GetCurrentTagStates, &request, &reply, "GetCurrentTagStates");
    // Kept apart until the states are decoded, so that if those fail the caller still has the
    // names it passed in.
    comkit::CComVariant names;
    hr = Output(hr, reply.tag_names(), names.put(), "GetCurrentTagStates");
    hr = Output(hr, reply.states(), pvarStates, "GetCurrentTagStates");
    if (SUCCEEDED(hr)) {
        names.Detach(pvarTagNames);
    }
    return hr;
}

}  // namespace ttmx::plant
