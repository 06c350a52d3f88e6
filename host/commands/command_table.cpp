/*
 * Builds the list by calling one factory per command. The decode factory allocates new option
 * storage on each call, so its entry from one list never sees options parsed through another.
 */
#include "commands/command_table.h"

#include "commands/decode_command.h"
#include "commands/encode_command.h"
#include "commands/encoder_settings_command.h"
#include "commands/info_command.h"
#include "commands/markers_command.h"
#include "commands/modules_command.h"
#include "commands/peaks_command.h"
#include "commands/properties_command.h"
#include "commands/tag_command.h"

namespace morbex::host {

std::vector<HostCommand> hostCommands() {
  return {modulesCommand(), infoCommand(),       markersCommand(),
          decodeCommand(),  peaksCommand(),      encodeCommand(),
          tagCommand(),     propertiesCommand(), encoderSettingsCommand()};
}

}  // namespace morbex::host
