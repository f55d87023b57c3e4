// Resource identifiers of the QvTTMxServer library (shared by its resource script and its code).
#pragma once

#define IDS_PROJNAME 100
#define IDR_QvTTMx 101
