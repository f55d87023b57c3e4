#include "standins/standin_services.h"

#include "services/guids.h"
#include "standins/oltrix50_standin.h"

#include <utility>

namespace ttmx::standins {

namespace {

constexpr DWORD kInprocContext = CLSCTX_INPROC_SERVER;
constexpr DWORD kLocalServerContext = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER;

// What a left-out local-server class answers, as an unregistered class does.
HRESULT RefuseCreation(REFIID, void**) {
    return REGDB_E_CLASSNOTREG;
}

}  // namespace

StandinServices::StandinServices(std::shared_ptr<SimulatedPlant> plant, StandinOptions options)
    : m_options(std::move(options)) {
    // A null plant is replaced by the default one, because Plant() dereferences the pointer.
    Note(m_objects.Make(plant ? std::move(plant) : SimulatedPlant::MakeDefault(), m_options.localHost));
    if (FAILED(m_status)) {
        return;
    }
    Note(m_options.registerRedundancyState
             ? Register(CLSID_RedundancyState2, kLocalServerContext,
                        m_objects.CreatorFor(CLSID_RedundancyState2), &m_registrations)
             : Register(CLSID_RedundancyState2, kLocalServerContext, RefuseCreation, &m_refusals));
    const std::pair<bool, const CLSID*> inprocClasses[] = {
        {m_options.registerGenericProxy, &CLSID_CGenericProxy},
        {m_options.registerLocalServer, &CLSID_QvTTServer},
        {m_options.registerProjectManager, &CLSID_ProjectManager},
        {m_options.registerMCInfo, &CLSID_MCInfo},
    };
    for (const auto& [chosen, clsid] : inprocClasses) {
        if (chosen) {
            Note(Register(*clsid, kInprocContext, m_objects.CreatorFor(*clsid), &m_registrations));
        }
    }
    if (m_options.installOltrix50) {
        // Reached through Instance() and so shared with other users in the process; the reset
        // comes first so that the values set below start from a cleared state.
        Oltrix50Settings& settings = Oltrix50Settings::Instance();
        settings.Reset();
        settings.SetOwnPrefix(m_objects.localServer->ServerName());
        settings.SetDistConfObject(static_cast<IDistConfPreferredServer2*>(m_objects.distConf.Get()));
        m_installedOltrix50 = true;
    }
}

StandinServices::~StandinServices() {
    for (std::vector<ScopedStandinClass>* list : {&m_registrations, &m_refusals}) {
        while (!list->empty()) {
            // Done by hand because a vector's own destructor promises no order for its elements.
            list->pop_back();  // revoked in the reverse order of registration
        }
    }
    // Services that did not install the settings, by choice or after an early failure, leave them
    // alone.
    if (m_installedOltrix50) {
        Oltrix50Settings::Instance().Reset();
    }
}

void StandinServices::Note(HRESULT hr) {
    // Results S_OK, E_POINTER, E_FAIL in that order leave the status at E_POINTER.
    if (FAILED(hr) && SUCCEEDED(m_status)) {
        m_status = hr;
    }
}

HRESULT StandinServices::Register(REFCLSID clsid, DWORD context, StandinClassFactory::Creator creator,
                                  std::vector<ScopedStandinClass>* into) {
    ScopedStandinClass registration(clsid, context, std::move(creator));
    const HRESULT hr = registration.Result();
    if (FAILED(hr)) {
        // The local registration is destroyed on this return, so the lists hold only classes that
        // were registered.
        return hr;
    }
    into->push_back(std::move(registration));
    return S_OK;
}

StandinClassFactory* StandinServices::Factory(REFCLSID clsid) const {
    for (const ScopedStandinClass& registration : m_registrations) {
        if (IsEqualCLSID(registration.Clsid(), clsid)) {
            return registration.Factory();
        }
    }
    return nullptr;
}

void StandinServices::Revoke(REFCLSID clsid) {
    for (ScopedStandinClass& registration : m_registrations) {
        if (IsEqualCLSID(registration.Clsid(), clsid)) {
            registration.Revoke();
        }
    }
}

}  // namespace ttmx::standins
