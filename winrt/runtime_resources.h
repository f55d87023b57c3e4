// Resource identifiers of the stand-in runtime's binaries (shared by their resource scripts and
// their code).
#pragma once

#define IDR_RedundancyStateService 101
#define IDR_Oltrix50 101
