// A thread-safe record of the calls a stand-in received, each with its arguments as they arrived,
// so a test can check what the system passed: the characters and the pointer of a string, the
// address of any other pointer argument, the value of a number.
//
// Memory: a log counts every call by method, exactly, in space that does not grow with the calls;
// the calls themselves it keeps only while call recording is on (the default, for tests), and then
// only the newest `capacity` of them. The plant's programs, the demo host and the stress run turn
// recording off at start-up (SetCallRecording), so a stand-in that serves calls for days holds
// flat memory.
//
// Thread safety: Record() and every reader may run on any thread at once; readers return copies.
// ForcedResults likewise.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "comkit/mutex.h"
#include "platform/win32.h"

namespace ttmx::standins {

struct LoggedArgument {
    enum class Kind { String, Pointer, Number };
    Kind kind = Kind::Number;
    // String: the characters (empty for a null BSTR).
    std::wstring text;
    // String: the BSTR as received (null for a null BSTR); Pointer: the address received.
    const void* pointer = nullptr;
    // Number: the value received.
    LONGLONG number = 0;

    static LoggedArgument String(BSTR value);
    static LoggedArgument Text(std::wstring_view value);  // a string the stand-in derived itself
    static LoggedArgument Address(const void* value);
    static LoggedArgument Value(LONGLONG value);
};

struct LoggedCall {
    std::wstring method;
    std::vector<LoggedArgument> arguments;

    // Shorthands for an argument by position (0 is the first); an out-of-range index gives an
    // empty text, a null pointer and 0.
    std::wstring Text(size_t index) const;
    const void* Pointer(size_t index) const;
    LONGLONG Number(size_t index) const;
    bool IsNullString(size_t index) const;
};

// How many calls a log keeps by default (the newest); older ones are counted, not kept.
inline constexpr size_t kCallLogCapacity = 4096;

// Whether the call logs of this process keep calls (true at start) or only count them. Takes
// effect for the calls recorded after it; what a log kept stays until it is cleared.
void SetCallRecording(bool keepCalls);
bool CallRecording();

class CallLog {
  public:
    explicit CallLog(size_t capacity = kCallLogCapacity) : m_capacity(capacity) {}
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    void Record(LoggedCall call);
    // Convenience: records a call of `method` with the given arguments.
    void Record(std::wstring_view method, std::vector<LoggedArgument> arguments);

    // The calls kept, oldest first (at most the capacity; none while recording is off).
    std::vector<LoggedCall> Calls() const;
    std::vector<LoggedCall> CallsOf(std::wstring_view method) const;
    // Every call of `method` since the last Clear, kept or not.
    size_t CountOf(std::wstring_view method) const;
    // Every call since the last Clear, kept or not.
    size_t Size() const;
    void Clear();

  private:
    const size_t m_capacity;
    mutable comkit::Mutex m_mutex;  // a leaf lock
    std::deque<LoggedCall> m_calls GUARDED_BY(m_mutex);
    std::map<std::wstring, size_t, std::less<>> m_counts GUARDED_BY(m_mutex);
    size_t m_total GUARDED_BY(m_mutex) = 0;
};

// Results a test forces on the methods of a stand-in, by method. Thread-safe.
template <class Method, size_t kMethodCount>
class ForcedResults {
  public:
    void Set(Method method, HRESULT hr) {
        comkit::MutexLock lock(m_mutex);
        m_results[Index(method)] = Entry{true, hr};
    }
    void Clear(Method method) {
        comkit::MutexLock lock(m_mutex);
        m_results[Index(method)] = Entry{};
    }
    void ClearAll() {
        comkit::MutexLock lock(m_mutex);
        for (Entry& entry : m_results) {
            entry = Entry{};
        }
    }
    // Whether a result is forced on `method`; if so it is stored in *hr.
    bool Get(Method method, HRESULT* hr) const {
        comkit::MutexLock lock(m_mutex);
        const Entry& entry = m_results[Index(method)];
        if (entry.set) {
            *hr = entry.hr;
        }
        return entry.set;
    }

  private:
    struct Entry {
        bool set = false;
        HRESULT hr = S_OK;
    };
    static size_t Index(Method method) { return static_cast<size_t>(method); }

    mutable comkit::Mutex m_mutex;  // a leaf lock
    Entry m_results[kMethodCount] GUARDED_BY(m_mutex);
};

}  // namespace ttmx::standins
