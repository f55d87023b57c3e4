// The stand-in for the runtime library's functions (services/oltrix50.h), run over one
// process-wide settings object that tests set:
//  - GetOwnServerPrefix(path, &prefix): the own prefix set (empty at first), as set: with or
//    without "::". E_POINTER for a null output.
//  - QvBindToDistConfObject(path, riid, &object): asks the distributed configuration object set
//    for riid; E_FAIL when none is set. E_POINTER for a null output.
//  - QvGetPathMCP(storage): the storage's GetProjectFilePath, or null when that fails, when the
//    storage is null, or when a failure is forced on it.
// Each function can be made to fail with a given code (SetResult) and is recorded in the log.
// Before the first of them does anything, the first-use function (SetFirstUse) runs once.
//
// Thread safety: every function and every setting may be used from any thread at once; the
// settings' lock is never held while the storage or the configuration object is called.
#pragma once

#include <string>

#include "comkit/com_ptr.h"
#include "comkit/mutex.h"
#include "services/oltrix50.h"
#include "standins/call_log.h"

namespace ttmx::standins {

enum class Oltrix50Function { GetOwnServerPrefix, QvBindToDistConfObject, QvGetPathMCP };
inline constexpr size_t kOltrix50FunctionCount = 3;

class Oltrix50Settings {
  public:
    static Oltrix50Settings& Instance();

    void SetOwnPrefix(std::wstring prefix);
    std::wstring OwnPrefix() const;
    void SetDistConfObject(IUnknown* object);
    comkit::CComPtr<IUnknown> DistConfObject() const;
    // For QvGetPathMCP any failure code makes it return null.
    void SetResult(Oltrix50Function function, HRESULT hr) { m_forced.Set(function, hr); }
    void ClearResult(Oltrix50Function function) { m_forced.Clear(function); }
    bool ForcedResult(Oltrix50Function function, HRESULT* hr) const { return m_forced.Get(function, hr); }
    CallLog& Log() { return m_log; }
    // A function run once, before the first of the library's functions does its work: an
    // installed runtime sets the settings there. Set it before any of them is called.
    void SetFirstUse(void (*firstUse)()) { m_firstUse = firstUse; }
    void RunFirstUse();
    // Everything back to the start: no prefix, no object, no forced result, an empty log.
    void Reset();

  private:
    Oltrix50Settings() = default;

    mutable comkit::Mutex m_mutex;
    std::wstring m_ownPrefix;
    comkit::CComPtr<IUnknown> m_distConf;
    CallLog m_log;
    ForcedResults<Oltrix50Function, kOltrix50FunctionCount> m_forced;
    void (*m_firstUse)() = nullptr;
    std::once_flag m_firstUseRun;
};

}  // namespace ttmx::standins
