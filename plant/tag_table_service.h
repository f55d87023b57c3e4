// The gRPC tag-table service of one plant host: answers the nine tag-table calls for every
// runtime server that runs on the host (as PC1 or PC2), from the plant's tag data, through the
// same tag-table server objects the in-process stand-ins use. Every reply names this host.
//
// A call for a server that does not run on this host gives kServerNotOnHost; an argument or an
// answer the wire cannot carry gives kUnrepresentableValue. The gRPC status is OK whenever the
// call reached the tag table: the call's own result travels in the reply's HRESULT.
//
// Thread safety: free-threaded; gRPC runs the calls on its own threads, any number at once. The
// server objects are made in the constructor and only read after it.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "standins/fake_tag_table_server.h"
#include "standins/names.h"
#include "standins/simulated_plant.h"
#include "tagtable.grpc.pb.h"

namespace ttmx::plant {

// A tag every server of the plant has: ReadTagData of it answers the name of the host that
// answered (VT_BSTR), so a caller can tell who served it.
inline constexpr const char* kAnsweringHostTag = "$Host";

// The host serves no tag table for the server named in the call.
inline const HRESULT kServerNotOnHost = REGDB_E_CLASSNOTREG;

class TagTableService final : public TagTable::Service {
  public:
    TagTableService(std::shared_ptr<standins::SimulatedPlant> plant, std::wstring host);

    const std::wstring& Host() const { return m_host; }
    // Calls that reached a tag table (whatever their result).
    long CallsAnswered() const { return m_answered.load(); }

    grpc::Status ReadTagData(grpc::ServerContext*, const ReadTagDataRequest* request,
                             ReadTagDataReply* reply) override;
    grpc::Status GetAllTypes(grpc::ServerContext*, const ServerPrefixRequest* request,
                             VariantReply* reply) override;
    grpc::Status EnumData(grpc::ServerContext*, const EnumDataRequest* request, VariantReply* reply) override;
    grpc::Status ReadTagProperty(grpc::ServerContext*, const ReadTagPropertyRequest* request,
                                 VariantReply* reply) override;
    grpc::Status GetAllAreaPrefixes(grpc::ServerContext*, const ServerPrefixRequest* request,
                                    VariantReply* reply) override;
    grpc::Status EnumTagsForTagPointByTag(grpc::ServerContext*,
                                          const EnumTagsForTagPointByTagRequest* request,
                                          VariantReply* reply) override;
    grpc::Status ReadTagPropertiesForTagPointByTag(grpc::ServerContext*,
                                                   const ReadTagPropertiesForTagPointByTagRequest* request,
                                                   VariantReply* reply) override;
    grpc::Status GetAvailableTagStates(grpc::ServerContext*, const GetAvailableTagStatesRequest* request,
                                       GetAvailableTagStatesReply* reply) override;
    grpc::Status GetCurrentTagStates(grpc::ServerContext*, const GetCurrentTagStatesRequest* request,
                                     GetCurrentTagStatesReply* reply) override;
    grpc::Status Describe(grpc::ServerContext*, const DescribeRequest* request,
                          DescribeReply* reply) override;

  private:
    using ServerObject = standins::ObjectPtr<standins::FakeTagTableServer>;

    // The server's tag table, or null with kServerNotOnHost in *result.
    standins::ObjectOf<standins::FakeTagTableServer>* Find(const std::string& server, CallResult* result);
    // Writes the call's result and this host into *result.
    void Answer(HRESULT hr, CallResult* result);

    std::wstring m_host;
    std::string m_hostUtf8;
    std::map<std::wstring, ServerObject, standins::NameLess> m_servers;
    std::atomic<long> m_answered{0};
};

}  // namespace ttmx::plant
