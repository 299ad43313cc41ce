// The data-channel library's whole API.
#pragma once

#include "rtc/candidate.h"
#include "rtc/configuration.h"
#include "rtc/data_channel.h"
#include "rtc/description.h"
#include "rtc/peer_connection.h"
