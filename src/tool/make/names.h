// The 8.3 names of a demo's files, made from the names of the files they come from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sav {

// The name a demo's file gets from `file_name` (a name without directories): the part before
// its first dot in upper case, cut to DOS's 8.3 by DosShortName with `extension` (".PCX"):
// "holiday-photo.jpg" gives "HOLIDAY-.PCX". nullopt, with why in
// `error`, when nothing comes before the first dot or the part holds a character DOS does not
// allow in a name (anything but letters, digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~).
std::optional<std::string> DemoFileName(std::string_view file_name, std::string_view extension,
                                        std::string* error);

// `name` itself, or when `taken` holds it (in any letter case) the first of NAME~1.EXT,
// NAME~2.EXT, ... that it does not, its base cut so that it keeps within eight characters.
std::string UniqueDemoName(const std::string& name, const std::vector<std::string>& taken);

}  // namespace sav
