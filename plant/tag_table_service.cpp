/*
 * Answers tag-table calls that arrive over gRPC by running them on in-process server objects, one
 * for each plant server this host runs. A handler first looks up its object with Find, which
 * completes the reply itself when there is none. Otherwise the handler decodes the arguments,
 * makes the call, encodes the outputs through Out and finishes with Answer, so one HRESULT carries
 * the first failure of any step. The constructor fills the server map and the handlers only look
 * things up in it, which is why they take no lock; the call counter they do change is atomic.
 */
#include "plant/tag_table_service.h"

#include "comkit/bstr.h"
#include "comkit/variant.h"
#include "plant/variant_codec.h"
#include "standins/program_text.h"

namespace ttmx::plant {
namespace {

using comkit::CComBSTR;
using comkit::CComVariant;
using standins::FromUtf8;
using standins::ToUtf8;

// The returned temporary lives until the end of the full expression it is used in, so the string
// stays valid for the whole server call it is passed to.
CComBSTR Text(const std::string& utf8) {
    return CComBSTR(FromUtf8(utf8));
}

// Decodes an in argument; on failure the call is answered with the decoder's code.
HRESULT In(const Variant& wire, CComVariant* value) {
    return DecodeVariant(wire, value->put());
}

// An argument the server may read and replace in place (the holder keeps what it leaves there).
VARIANT* InOut(CComVariant* value) {
    // The pointer leads into the holder, so the holder must outlive the call. The put() used for
    // pure outputs is avoided here because the server has to see the decoded value.
    return const_cast<VARIANT*>(&value->Get());
}

// Encodes an output after a successful call; a value without an encoding fails the call.
HRESULT Out(HRESULT hr, const CComVariant& value, Variant* wire) {
    // An earlier failure passes through unchanged and nothing is encoded, so calls can be chained
    // and the first failure is the one reported.
    if (FAILED(hr)) {
        return hr;
    }
    HRESULT encoded = EncodeVariant(value.Get(), wire);
    // The call's own success code is kept, not the encoder's: if the server gives S_FALSE (1) and
    // the encoding gives S_OK (0), the client gets 1.
    return FAILED(encoded) ? encoded : hr;
}

}  // namespace

// The UTF-8 name is built from m_host, not from the parameter, which has been moved from by then.
// This relies on m_host being declared before m_hostUtf8 in the class.
TagTableService::TagTableService(std::shared_ptr<standins::SimulatedPlant> plant, std::wstring host)
    : m_host(std::move(host)), m_hostUtf8(ToUtf8(m_host)) {
    for (const standins::ServerRecord& server : plant->Servers()) {
        // An empty pc2 is never compared, so a server without a second PC can match through pc1
        // only.
        if (standins::SameName(server.pc1, m_host) ||
            (!server.pc2.empty() && standins::SameName(server.pc2, m_host))) {
            ServerObject object;
            // A server whose object cannot be created is left out of the map, so calls for it are
            // answered with kServerNotOnHost and Describe does not list it.
            if (SUCCEEDED(standins::FakeTagTableServer::Create(plant, server.name, m_host, &object))) {
                m_servers.emplace(server.name, std::move(object));
            }
        }
    }
}

// The returned pointer is borrowed: m_servers keeps the object alive. On null the result is
// already filled in, so the handler has nothing left to do but return.
standins::ObjectOf<standins::FakeTagTableServer>* TagTableService::Find(const std::string& server,
                                                                        CallResult* result) {
    auto found = m_servers.find(FromUtf8(server));
    if (found == m_servers.end()) {
        Answer(kServerNotOnHost, result);
        return nullptr;
    }
    // Counted as soon as the server is found, before any argument is decoded, so a call that then
    // fails to decode counts too.
    ++m_answered;
    return found->second.Get();
}

void TagTableService::Answer(HRESULT hr, CallResult* result) {
    result->set_hresult(hr);
    result->set_host(m_hostUtf8);
}

grpc::Status TagTableService::ReadTagData(grpc::ServerContext*, const ReadTagDataRequest* request,
                                          ReadTagDataReply* reply) {
    if (auto* server = Find(request->server(), reply->mutable_result())) {
        // Answered without asking the server object, but only after Find, so the server named must
        // still run here. The match is exact: "$host" would go to the tag table as an ordinary
        // tag. Unit and time stamp are not set and keep their protobuf defaults.
        if (request->tag_name() == kAnsweringHostTag) {
            reply->mutable_value()->set_vt(VT_BSTR);
            reply->mutable_value()->set_text(m_hostUtf8);
            reply->set_quality(standins::kQualityGood);
            Answer(S_OK, reply->mutable_result());
            return grpc::Status::OK;
        }
        CComVariant value;
        LONG quality = 0;
        DATE timeStamp = 0;
        CComBSTR unit;
        HRESULT hr =
            server->ReadTagData(Text(request->tag_name()), value.put(), &quality, &timeStamp, unit.put());
        hr = Out(hr, value, reply->mutable_value());
        if (SUCCEEDED(hr)) {
            // A unit the wire cannot carry is the value's fault, answered as such, never a reply the
            // client cannot read.
            hr = EncodeText(unit, reply->mutable_unit());
        }
        // When only the unit fails to encode, the value is already in the reply, so the HRESULT
        // decides whether the other fields count.
        if (SUCCEEDED(hr)) {
            reply->set_quality(quality);
            reply->set_time_stamp(timeStamp);
        }
        Answer(hr, reply->mutable_result());
    }
    return grpc::Status::OK;
}

grpc::Status TagTableService::GetAllTypes(grpc::ServerContext*, const ServerPrefixRequest* request,
                                          VariantReply* reply) {
    if (auto* server = Find(request->server(), reply->mutable_result())) {
        CComVariant types;
        HRESULT hr = server->GetAllTypes(Text(request->server_prefix()), types.put());
        // Out and mutable_result() may be evaluated in either order; they touch separate fields,
        // so the reply is the same.
        Answer(Out(hr, types, reply->mutable_value()), reply->mutable_result());
    }
    return grpc::Status::OK;
}

grpc::Status TagTableService::EnumData(grpc::ServerContext*, const EnumDataRequest* request,
                                       VariantReply* reply) {
    if (auto* server = Find(request->server(), reply->mutable_result())) {
        CComVariant names;
        // Start index and count go through as sent; what an out-of-range one gives is up to the
        // tag table.
        HRESULT hr = server->EnumData(request->start_index(), Text(request->server_prefix()), names.put(),
                                      request->max_count());
        Answer(Out(hr, names, reply->mutable_value()), reply->mutable_result());
    }
    return grpc::Status::OK;
}

grpc::Status TagTableService::ReadTagProperty(grpc::ServerContext*, const ReadTagPropertyRequest* request,
                                              VariantReply* reply) {
    if (auto* server = Find(request->server(), reply->mutable_result())) {
        CComVariant name;
        CComVariant value;
        HRESULT hr = In(request->property_name(), &name);
        // If the name cannot be decoded the server is not called, and Out below passes the
        // decoder's code on without encoding the empty value.
        if (SUCCEEDED(hr)) {
            hr = server->ReadTagProperty(Text(request->tag_name()), InOut(&name), value.put());
        }
        Answer(Out(hr, value, reply->mutable_value()), reply->mutable_result());
    }
    return grpc::Status::OK;
}

grpc::Status TagTableService::GetAllAreaPrefixes(grpc::ServerContext*, const ServerPrefixRequest* request,
                                                 VariantReply* reply) {
    if (auto* server = Find(request->server(), reply->mutable_result())) {
        CComVariant prefixes;
        HRESULT hr = server->GetAllAreaPrefixes(Text(request->server_prefix()), prefixes.put());
        Answer(Out(hr, prefixes, reply->mutable_value()), reply->mutable_result());
    }
    return grpc::Status::OK;
}

grpc::Status TagTableService::EnumTagsForTagPointByTag(grpc::ServerContext*,
                                                       const EnumTagsForTagPointByTagRequest* request,
                                                       VariantReply* reply) {
    if (auto* server = Find(request->server(), reply->mutable_result())) {
        // One variant serves as input and output: the decoded tags go in, the server may replace
        // them in place, and what it leaves there is sent back.
        CComVariant tags;
        HRESULT hr = In(request->tags(), &tags);
        if (SUCCEEDED(hr)) {
            hr = server->EnumTagsForTagPointByTag(Text(request->server_prefix()), InOut(&tags),
                                                  request->flags());
        }
        Answer(Out(hr, tags, reply->mutable_value()), reply->mutable_result());
    }
    return grpc::Status::OK;
}

grpc::Status TagTableService::ReadTagPropertiesForTagPointByTag(
    grpc::ServerContext*, const ReadTagPropertiesForTagPointByTagRequest* request, VariantReply* reply) {
    if (auto* server = Find(request->server(), reply->mutable_result())) {
        CComVariant properties;
        HRESULT hr = server->ReadTagPropertiesForTagPointByTag(Text(request->tag_name()), properties.put());
        Answer(Out(hr, properties, reply->mutable_value()), reply->mutable_result());
    }
    return grpc::Status::OK;
}

grpc::Status TagTableService::GetAvailableTagStates(grpc::ServerContext*,
                                                    const GetAvailableTagStatesRequest* request,
                                                    GetAvailableTagStatesReply* reply) {
    if (auto* server = Find(request->server(), reply->mutable_result())) {
        CComVariant ids;
        CComVariant names;
        HRESULT hr = server->GetAvailableTagStates(Text(request->server_prefix()), request->language_id(),
                                                   ids.put(), names.put());
        // Replacing hr here makes a failure on the ids skip the names. If the ids encode and the
        // names do not, the reply holds ids together with a failure code.
        hr = Out(hr, ids, reply->mutable_state_ids());
        Answer(Out(hr, names, reply->mutable_state_names()), reply->mutable_result());
    }
    return grpc::Status::OK;
}

grpc::Status TagTableService::GetCurrentTagStates(grpc::ServerContext*,
                                                  const GetCurrentTagStatesRequest* request,
                                                  GetCurrentTagStatesReply* reply) {
    if (auto* server = Find(request->server(), reply->mutable_result())) {
        CComVariant names;
        CComVariant states;
        HRESULT hr = In(request->tag_names(), &names);
        if (SUCCEEDED(hr)) {
            hr = server->GetCurrentTagStates(Text(request->server_prefix()), request->language_id(),
                                             request->flags(), InOut(&names), states.put());
        }
        // The names were an argument, but they are returned as well, since the server may have
        // changed them in place; the states are output only.
        hr = Out(hr, names, reply->mutable_tag_names());
        Answer(Out(hr, states, reply->mutable_states()), reply->mutable_result());
    }
    return grpc::Status::OK;
}

// Does not go through Find, so it leaves the call counter alone and carries no HRESULT. The
// servers come in the map's NameLess order.
grpc::Status TagTableService::Describe(grpc::ServerContext*, const DescribeRequest*, DescribeReply* reply) {
    reply->set_host(m_hostUtf8);
    for (const auto& [name, server] : m_servers) {
        reply->add_servers(ToUtf8(name));
    }
    return grpc::Status::OK;
}

}  // namespace ttmx::plant
