// Stand-ins for the multi-client information service (the server data table) and the
// distributed configuration (preferred host of a pair, default server).
//
// Common behaviour: every call is recorded in the object's log (method, every argument) before
// anything else; a failure forced on a method is returned before anything is written, a forced
// success code (S_FALSE) after the method did its normal work; null output pointers give
// E_POINTER. Forced results on the interface requests are returned only when they are failures.
//
// Thread safety: free-threaded; settings may change while the system calls.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "comkit/mutex.h"
#include "comkit/object_root.h"
#include "comkit/variant.h"
#include "services/multiclient.h"
#include "standins/call_log.h"
#include "standins/object_ptr.h"
#include "standins/simulated_plant.h"

namespace ttmx::standins {

// Columns of the server data table.
inline constexpr ULONG kServerTableColumns = 4;

enum class MCInfoMethod { GetAllServerEx };
inline constexpr size_t kMCInfoMethodCount = 1;

// IQvMCInfo. GetAllServerEx answers, in this order of precedence:
//  - a raw VARIANT set by SetRawTable (any shape: a 1-D array, a VT_I4, ...), copied;
//  - a table set by SetRows: a 2-D SAFEARRAY of VARIANT, dimension 1 `columns` columns,
//    dimension 2 one row per entry (none for no rows), any VARIANT in each cell;
//  - otherwise the plant's servers, one row each in name order: (PC1, name, empty, PC2), all
//    VT_BSTR (the unused column an empty string, PC2 empty for a single server).
// *pvarServers must be an initialised VARIANT; its old contents are cleared.
class FakeMCInfo : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>, public IQvMCInfo {
  public:
    BEGIN_COM_MAP(FakeMCInfo)
    COM_INTERFACE_ENTRY(IQvMCInfo)
    END_COM_MAP()

    static HRESULT Create(std::shared_ptr<SimulatedPlant> plant, ObjectPtr<FakeMCInfo>* out);

    void SetRows(std::vector<std::vector<comkit::CComVariant>> rows, ULONG columns = kServerTableColumns);
    // Rows of strings: a shorthand for SetRows with VT_BSTR cells.
    void SetTextRows(const std::vector<std::vector<std::wstring>>& rows, ULONG columns = kServerTableColumns);
    void SetRawTable(const VARIANT& table);
    // Back to the plant's servers.
    void UsePlantServers();

    void SetResult(MCInfoMethod method, HRESULT hr) { m_forced.Set(method, hr); }
    void ClearResult(MCInfoMethod method) { m_forced.Clear(method); }
    CallLog& Log() { return m_log; }
    LONG RefCount() const { return static_cast<LONG>(m_dwRef); }

    // IQvMCInfo
    STDMETHODIMP GetAllServerEx(BSTR bstrProjectPath, LONG lReserved, LONG lMode,
                                VARIANT* pvarServers) override;

  private:
    std::shared_ptr<SimulatedPlant> m_plant;
    // What the test set, replaced as a whole and never changed in place, so that a call copies
    // the pointer under the lock and reads the cells without it.
    struct Answer {
        std::optional<std::vector<std::vector<comkit::CComVariant>>> rows;
        ULONG columns = kServerTableColumns;
        std::optional<comkit::CComVariant> raw;
    };
    void SetAnswer(std::shared_ptr<const Answer> answer);

    mutable comkit::Mutex m_mutex;
    std::shared_ptr<const Answer> m_answer = std::make_shared<Answer>();
    CallLog m_log;
    ForcedResults<MCInfoMethod, kMCInfoMethodCount> m_forced;
};

enum class DistConfMethod {
    QueryPreferredServerInterface,  // QueryInterface for IDistConfPreferredServer2
    QueryAdminInterface,            // QueryInterface for IDistConfAdmin
    GetPreferredServer2,
    GetDefaultServer,
};
inline constexpr size_t kDistConfMethodCount = 4;

class FakeDistConf;
template <>
struct ObjectTypeOf<FakeDistConf> : HookedObjectType<FakeDistConf> {};

// IDistConfPreferredServer2 and IDistConfAdmin.
//  - GetPreferredServer2(computer, PC1, PC2): the host set for exactly that computer and pair,
//    else the one set for the pair from every computer; E_FAIL when none is set. Names are
//    compared without case.
//  - GetDefaultServer(key): the dotted text set by SetDefaultServer (empty at first) in the first
//    output, and newly allocated empty strings in the other two (when given).
class FakeDistConf : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
                     public IDistConfPreferredServer2,
                     public IDistConfAdmin {
  public:
    BEGIN_COM_MAP(FakeDistConf)
    COM_INTERFACE_ENTRY(IDistConfPreferredServer2)
    COM_INTERFACE_ENTRY(IDistConfAdmin)
    END_COM_MAP()

    static HRESULT Create(ObjectPtr<FakeDistConf>* out) { return CreateObject(out); }

    // An empty computer means every computer.
    void SetPreferred(std::wstring_view pc1, std::wstring_view pc2, std::wstring_view preferred,
                      std::wstring_view computer = {});
    void ClearPreferred();
    void SetDefaultServer(std::wstring text);

    void SetResult(DistConfMethod method, HRESULT hr) { m_forced.Set(method, hr); }
    void ClearResult(DistConfMethod method) { m_forced.Clear(method); }
    CallLog& Log() { return m_log; }
    LONG RefCount() const { return static_cast<LONG>(m_dwRef); }

    HRESULT QueryBeforeMap(REFIID riid, void** ppv);

    // IDistConfPreferredServer2
    STDMETHODIMP GetPreferredServer2(BSTR bstrComputer, BSTR bstrPC1, BSTR bstrPC2,
                                     BSTR* pbstrPreferredPC) override;
    // IDistConfAdmin
    STDMETHODIMP GetDefaultServer(BSTR bstrKey, BSTR* pbstrServer, BSTR* pbstrReserved1,
                                  BSTR* pbstrReserved2) override;

  private:
    // (computer, PC1, PC2), each upper-cased.
    using PairKey = std::tuple<std::wstring, std::wstring, std::wstring>;

    mutable comkit::Mutex m_mutex;
    std::map<PairKey, std::wstring> m_preferred;
    std::wstring m_defaultServer;
    CallLog m_log;
    ForcedResults<DistConfMethod, kDistConfMethodCount> m_forced;
};

}  // namespace ttmx::standins
