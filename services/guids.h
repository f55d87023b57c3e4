// Every class, interface and type library identifier of the system, in one place.
// The tag-table server's and the runtime services' identifiers are the values those components use.
#pragma once

#include "platform/win32.h"

// The multiplexer and its type library.
extern const CLSID CLSID_QvTTMx;
extern const IID IID_IQvTTMx;
extern const GUID LIBID_QvTTMXSERVERLib;

// The tag-table server: its local class and its two interfaces.
extern const CLSID CLSID_QvTTServer;
extern const IID IID_IQvTTRTServer;
extern const IID IID_IQvTTForLTORTApplications;
extern const GUID LIBID_QvTTRTSERVERLib;

// Redundancy state service.
extern const CLSID CLSID_RedundancyState2;
extern const IID IID_IRedundancyState2;
extern const IID IID_IRedundancyNotify;
extern const GUID LIBID_REDUNDANCYSTATELib;

// Generic proxy.
extern const CLSID CLSID_CGenericProxy;
extern const IID IID_IQvGenericProxy;
extern const IID IID_IQvGenericInfo;

// Project manager, project storage and project association.
extern const CLSID CLSID_ProjectManager;
extern const IID IID_IIQvPMTalk;
extern const IID IID_IQvProjectStorage;
extern const IID IID_IQvProjectAso;
extern const IID IID_IQvProjectAsoNotifySink;
extern const GUID LIBID_QvPROJECTRDPASOLib;

// Multi-client information and distributed configuration.
extern const CLSID CLSID_MCInfo;
extern const IID IID_IQvMCInfo;
extern const IID IID_IDistConfPreferredServer2;
extern const IID IID_IDistConfAdmin;
