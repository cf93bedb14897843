// The host's broker on the command line (--mqtt and its companions) and in
// BBSHOST.CFG (mqtt = ... and the same names); the command line wins.
#pragma once

#include <CLI/CLI.hpp>

#include "emulator/bbs_host/host_config.h"
#include "emulator/mqtt/mqtt_settings.h"

void add_mqtt_options(CLI::App& app, emu::mqtt_settings* settings);
// Fills in what the command line left out from the settings file.
void take_mqtt_config(const host_config& config, emu::mqtt_settings* settings);
