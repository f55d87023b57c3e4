// Fakes for tests of COM plumbing (header only).
#pragma once

#include <atomic>
#include <initializer_list>
#include <vector>

#include "comkit/mutex.h"
#include "platform/win32.h"

namespace ttmx::test {

// An IUnknown that counts AddRef and Release and answers IUnknown plus a configurable set of
// IIDs (each with its IUnknown face, so only IUnknown methods may be called on what it hands
// out). It belongs to the test, not to its references: its count starts at 0, Release never
// deletes it, and RefCount() is the number of references others hold right now.
// Thread-safe.
class CountingUnknown : public IUnknown {
  public:
    CountingUnknown() = default;
    explicit CountingUnknown(std::initializer_list<IID> answered) : m_answered(answered) {}
    CountingUnknown(const CountingUnknown&) = delete;
    CountingUnknown& operator=(const CountingUnknown&) = delete;
    virtual ~CountingUnknown() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        ++m_queryCalls;
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (!Answers(iid)) {
            return E_NOINTERFACE;
        }
        AddRef();
        *ppv = static_cast<IUnknown*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        ++m_addRefCalls;
        return static_cast<ULONG>(++m_refs);
    }
    ULONG STDMETHODCALLTYPE Release() override {
        ++m_releaseCalls;
        LONG count = --m_refs;
        if (count < 0) {
            m_overreleased = true;
        }
        return static_cast<ULONG>(count);
    }

    // Answers iid from now on.
    void Answer(const IID& iid) {
        comkit::MutexLock lock(m_mutex);
        m_answered.push_back(iid);
    }
    bool Answers(const IID& iid) const {
        comkit::MutexLock lock(m_mutex);
        bool answered = IsEqualIID(iid, IID_IUnknown);
        for (const IID& candidate : m_answered) {
            answered = answered || IsEqualIID(iid, candidate);
        }
        return answered;
    }

    LONG RefCount() const { return m_refs.load(); }
    LONG AddRefCalls() const { return m_addRefCalls.load(); }
    LONG ReleaseCalls() const { return m_releaseCalls.load(); }
    LONG QueryInterfaceCalls() const { return m_queryCalls.load(); }
    // A Release that took the count below 0 (a reference released that was never taken).
    bool Overreleased() const { return m_overreleased.load(); }

  private:
    mutable comkit::Mutex m_mutex;
    std::vector<IID> m_answered;
    std::atomic<LONG> m_refs{0};
    std::atomic<LONG> m_addRefCalls{0};
    std::atomic<LONG> m_releaseCalls{0};
    std::atomic<LONG> m_queryCalls{0};
    std::atomic<bool> m_overreleased{false};
};

// The current count of any object, by AddRef and Release (their results), as COM tests do.
inline ULONG RefCountOf(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

}  // namespace ttmx::test
