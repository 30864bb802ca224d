// saviloma-tool pcx: a picture as the 320x200 256-colour PCX the player loads.
#pragma once

#include <string>
#include <vector>

namespace sav {

// The arguments after "pcx": IMAGE [-o NAME.PCX] [--fit crop|scale|pad]. Without -o the PCX
// goes into the current directory under the picture's name cut to 8.3 (DemoFileName). Returns
// the exit status: 0 written, 1 a picture that cannot be read or converted, a name that cannot
// be made or an output that cannot be written (one line on standard error), 2 a usage error.
int RunPcx(const std::vector<std::string>& args);

}  // namespace sav
