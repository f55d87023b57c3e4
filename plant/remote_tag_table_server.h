// The tag-table server interface that the generic proxy over gRPC hands out: each of the nine
// calls goes to the connected host's ttmx-tagserver over the proxy's channel, with a deadline
// (kCallDeadline), and its answer comes back as the tag table gave it.
//
// Results: the tag table's own HRESULT when the call reached it; kCallNotDelivered when it did
// not (connection lost, deadline passed); kUnrepresentableValue when an argument cannot be sent or
// the reply cannot be read back (a peer that sends what the encoding does not allow). Outputs are
// written only on success. A null output pointer gives E_POINTER before anything is sent. Every
// call is counted for its server in the RemotePlant (answered, with the answering host, or failed).
//
// Thread safety: free-threaded; any number of calls at once (gRPC stubs are thread-safe).
#pragma once

#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

#include "comkit/dispatch.h"
#include "comkit/object_root.h"
#include "plant/remote_plant.h"
#include "services/tagtable.h"
#include "standins/object_ptr.h"
#include "tagtable.grpc.pb.h"

namespace ttmx::plant {

class RemoteTagTableServer
    : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
      public comkit::IDispatchImpl<IQvTTForLTORTApplications, &IID_IQvTTForLTORTApplications,
                                   &LIBID_QvTTRTSERVERLib> {
  public:
    BEGIN_COM_MAP(RemoteTagTableServer)
    COM_INTERFACE_ENTRY(IQvTTForLTORTApplications)
    COM_INTERFACE_ENTRY(IQvTTRTServer)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    // A server object for `server`'s tag table on the host that `channel` reaches.
    static HRESULT Create(std::shared_ptr<RemotePlant> plant, std::shared_ptr<grpc::Channel> channel,
                          std::wstring server, standins::ObjectPtr<RemoteTagTableServer>* out);

    // IQvTTRTServer
    STDMETHODIMP ReadTagData(BSTR bstrTagName, VARIANT* pvarValue, LONG* plQuality, DATE* pdtTimeStamp,
                             BSTR* pbstrUnit) override;
    STDMETHODIMP GetAllTypes(BSTR bstrServerPrefix, VARIANT* pvarTypes) override;
    STDMETHODIMP EnumData(LONG lStartIndex, BSTR bstrServerPrefix, VARIANT* pvarTagNames,
                          LONG lMaxCount) override;
    STDMETHODIMP ReadTagProperty(BSTR bstrTagName, VARIANT* pvarPropertyName, VARIANT* pvarValue) override;
    STDMETHODIMP GetAllAreaPrefixes(BSTR bstrServerPrefix, VARIANT* pvarAreaPrefixes) override;
    // IQvTTForLTORTApplications
    STDMETHODIMP EnumTagsForTagPointByTag(BSTR bstrServerPrefix, VARIANT* pvarTags, LONG lFlags) override;
    STDMETHODIMP ReadTagPropertiesForTagPointByTag(BSTR bstrTagName, VARIANT* pvarProperties) override;
    STDMETHODIMP GetAvailableTagStates(BSTR bstrServerPrefix, LONG lLanguageId, VARIANT* pvarStateIds,
                                       VARIANT* pvarStateNames) override;
    STDMETHODIMP GetCurrentTagStates(BSTR bstrServerPrefix, LONG lLanguageId, LONG lFlags,
                                     VARIANT* pvarTagNames, VARIANT* pvarStates) override;

  private:
    // Sends one call; the tag table's result, or the failure of the transport.
    template <class Request, class Reply>
    HRESULT Send(grpc::Status (TagTable::Stub::*method)(grpc::ClientContext*, const Request&, Reply*),
                 Request* request, Reply* reply, const char* name);
    // Decodes an output of a successful call; the call fails when it cannot be read.
    HRESULT Output(HRESULT hr, const Variant& wire, VARIANT* out, const char* name);

    std::shared_ptr<RemotePlant> m_plant;
    std::unique_ptr<TagTable::Stub> m_stub;
    std::wstring m_server;
    std::string m_serverUtf8;
};

}  // namespace ttmx::plant
