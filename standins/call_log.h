// A thread-safe record of the calls a stand-in received, each with its arguments as they arrived,
// so a test can check what the system passed: the characters and the pointer of a string, the
// address of any other pointer argument, the value of a number.
//
// Thread safety: Record() and every reader may run on any thread at once; readers return copies.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

class CallLog {
  public:
    void Record(LoggedCall call);
    // Convenience: records a call of `method` with the given arguments.
    void Record(std::wstring_view method, std::vector<LoggedArgument> arguments);

    std::vector<LoggedCall> Calls() const;
    std::vector<LoggedCall> CallsOf(std::wstring_view method) const;
    size_t CountOf(std::wstring_view method) const;
    size_t Size() const;
    void Clear();

  private:
    mutable std::mutex m_mutex;
    std::vector<LoggedCall> m_calls;
};

// Results a test forces on the methods of a stand-in, by method. Thread-safe.
template <class Method, size_t kMethodCount>
class ForcedResults {
  public:
    void Set(Method method, HRESULT hr) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results[Index(method)] = Entry{true, hr};
    }
    void Clear(Method method) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results[Index(method)] = Entry{};
    }
    void ClearAll() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Entry& entry : m_results) {
            entry = Entry{};
        }
    }
    // Whether a result is forced on `method`; if so it is stored in *hr.
    bool Get(Method method, HRESULT* hr) const {
        std::lock_guard<std::mutex> lock(m_mutex);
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

    mutable std::mutex m_mutex;
    Entry m_results[kMethodCount];
};

}  // namespace ttmx::standins
