#pragma once

// The Oracle session and query components.
#include "platform/oracle/OraQuery.h"
#include "platform/oracle/OraSession.h"
#include "platform/oracle/OraTransaction.h"
#include "platform/oracle/driver/OraError.h"
