/*
 * Keeps the calls in arrival order behind one mutex. The LoggedArgument factories capture an
 * argument by kind, Record() appends the call, and the readers copy out under the lock, so their
 * results stay valid after later calls or a Clear().
 */
#include "standins/call_log.h"

namespace ttmx::standins {

LoggedArgument LoggedArgument::String(BSTR value) {
    LoggedArgument argument;
    argument.kind = Kind::String;
    argument.pointer = value;
    if (value) {
        // Takes the length from the BSTR itself, so embedded null characters are kept. The pointer
        // is stored for comparison only, as the caller may free the string later.
        argument.text.assign(value, SysStringLen(value));
    }
    return argument;
}

LoggedArgument LoggedArgument::Text(std::wstring_view value) {
    LoggedArgument argument;
    argument.kind = Kind::String;
    argument.text = value;
    return argument;
}

LoggedArgument LoggedArgument::Address(const void* value) {
    LoggedArgument argument;
    argument.kind = Kind::Pointer;
    argument.pointer = value;
    return argument;
}

LoggedArgument LoggedArgument::Value(LONGLONG value) {
    LoggedArgument argument;
    argument.kind = Kind::Number;
    argument.number = value;
    return argument;
}

std::wstring LoggedCall::Text(size_t index) const {
    return index < arguments.size() ? arguments[index].text : std::wstring();
}

const void* LoggedCall::Pointer(size_t index) const {
    return index < arguments.size() ? arguments[index].pointer : nullptr;
}

LONGLONG LoggedCall::Number(size_t index) const {
    return index < arguments.size() ? arguments[index].number : 0;
}

// Tells a null BSTR from an empty one: both have empty text, but the empty one has a non-null
// pointer. Out-of-range indexes and other kinds give false.
bool LoggedCall::IsNullString(size_t index) const {
    return index < arguments.size() && arguments[index].kind == LoggedArgument::Kind::String &&
           arguments[index].pointer == nullptr;
}

void CallLog::Record(LoggedCall call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
}

void CallLog::Record(std::wstring_view method, std::vector<LoggedArgument> arguments) {
    // Leaves the locking to the other overload; the mutex is not recursive, so holding it here
    // would deadlock.
    Record(LoggedCall{std::wstring(method), std::move(arguments)});
}

std::vector<LoggedCall> CallLog::Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<LoggedCall> CallLog::CallsOf(std::wstring_view method) const {
    // Held over the whole scan, so a concurrent Record() cannot reallocate the vector under the
    // loop.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<LoggedCall> calls;
    for (const LoggedCall& call : m_calls) {
        if (call.method == method) {
            calls.push_back(call);
        }
    }
    return calls;
}

size_t CallLog::CountOf(std::wstring_view method) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t count = 0;
    for (const LoggedCall& call : m_calls) {
        count += call.method == method ? 1 : 0;
    }
    return count;
}

size_t CallLog::Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls.size();
}

void CallLog::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

}  // namespace ttmx::standins
