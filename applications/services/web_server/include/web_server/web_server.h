// The web server ("WebSrv", application id "web_server"): the device's single HTTP and WebSocket
// endpoint on port 80 of every interface. It serves the web page from "/assets/www/" and hands
// everything under "/api" to the API handlers after the access and API-version checks.
//
// All routing and every handler run on the server thread. Other threads reach a connection only
// through the manager's wake-up channel: net_wakeup(web_srv_get_mgr(), connection id, ...), which
// the connection's handler receives as its `on_wakeup` (web_server/http_handler.h).
#pragma once

#include <cstdint>

struct NetMgr;

// Service entry (services table). Never returns.
int32_t web_srv_start(void* context);

// The server's connection manager, for net_wakeup() from any thread; nullptr until the server has
// started. The manager lives for the whole run.
NetMgr* web_srv_get_mgr();
