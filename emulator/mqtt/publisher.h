// The host's monitor events and node list published to an MQTT broker:
//   PREFIX/status        "online", retained; "offline" as the will and at shutdown
//   PREFIX/node/CH       retained JSON of who is on channel CH, emptied when it frees
//   PREFIX/event         each activity-log entry as vantor-log --json writes it,
//                        with "host" first; QoS 1, in the order logged
// The events are the lines the module writes to its activity log, so they are
// published only while the monitor logs.
#pragma once

#include <string>

#include "emulator/mqtt/mqtt_settings.h"

namespace emu {

// Resolves the settings and starts on the host's loop; false with `error`
// when a setting or the credentials file is refused. Connecting waits for
// nothing: a broker away is tried again and again while the host runs.
bool start_mqtt_publisher(const mqtt_settings& settings, std::string* error);
// At shutdown: what waits goes out while the broker takes it (a second at
// most), the status turns "offline" and the connection closes.
void stop_mqtt_publisher();

}  // namespace emu
