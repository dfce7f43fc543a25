// The clock the HTTP stores read their time from, replaceable so that tests
// can move time forward without waiting.
#pragma once

// Seconds on some fixed scale; only differences (and, for cookies, dates)
// are compared.
using ZHTTPClock = double (*)();
