// The WebSocket echo test ("/ws_test"): echoes every text message and sends "Tick" every second,
// woken from the kernel's timer thread through the server's wake-up channel.
#pragma once

#include <string_view>

#include "web_server/http_handler.h"

bool ws_test_on_request(std::string_view rest, NetConn* c, NetHttpMessage* hm, void* context);
