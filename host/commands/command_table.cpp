#include "host/commands/command_table.h"

#include "host/commands/decode_command.h"
#include "host/commands/encode_command.h"
#include "host/commands/encoder_settings_command.h"
#include "host/commands/info_command.h"
#include "host/commands/markers_command.h"
#include "host/commands/modules_command.h"
#include "host/commands/peaks_command.h"
#include "host/commands/properties_command.h"
#include "host/commands/tag_command.h"

namespace morbex::host {

std::vector<HostCommand> hostCommands() {
  return {modulesCommand(), infoCommand(),   markersCommand(), decodeCommand(),
          peaksCommand(),   encodeCommand(), tagCommand(),     propertiesCommand(),
          encoderSettingsCommand()};
}

}  // namespace morbex::host
