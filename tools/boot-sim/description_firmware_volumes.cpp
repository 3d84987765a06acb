// Firmware volumes, their files and sections.
#include "tools/boot-sim/description_reader.h"

#include <map>

namespace bootsim::reading {

using namespace testbed::devices;

// Firmware volumes: {id, name, deferred, files: [{name, type, sections: [{type, hex|ucs2}], raw}]}.
void Reader::FirmwareVolume(const Node &n) {
  // "id", "description" and "plugged" are allowed here but not read in this function; the node
  // itself is handed on to Build and Finish.
  n.Object({"id", "name", "deferred", "files", "description", "plugged"});
  FirmwareVolumeSettings fv;
  if (n.Has("name")) fv.name = ReadGuid(n.Child("name"));
  n.OptBool("deferred", fv.deferred);
  if (n.Has("files")) {
    for (const Node &f : n.Child("files").Items()) {
      f.Object({"name", "type", "sections", "raw", "attributes", "authentication_status"});
      FvFileSettings file;
      f.Opt("attributes", file.attributes, 0xFFFFFFFF);
      f.Opt("authentication_status", file.authentication_status, 0xFFFFFFFF);
      // Checked first because Child on a missing key throws the JSON library's own exception,
      // which would not name the place in the description.
      if (!f.Has("name")) f.Fail("an object with \"name\" (the file's GUID)");
      file.name = ReadGuid(f.Child("name"));
      if (f.Has("type")) {
        // The words given to OneOf below have to match these keys, since at() throws for a word
        // the map lacks.
        static const std::map<std::string, EFI_FV_FILETYPE> types = {
            {"raw", 0x01}, {"freeform", 0x02}, {"driver", 0x07}, {"application", 0x09}};
        std::string t = f.Child("type").OneOf({"raw", "freeform", "driver", "application"});
        file.type = types.at(t);
      }
      if (f.Has("raw")) file.raw = ReadHex(f.Child("raw"));
      if (f.Has("sections")) {
        for (const Node &sec : f.Child("sections").Items()) {
          sec.Object({"type", "hex", "ucs2"});
          FvSectionSettings ss;
          static const std::map<std::string, EFI_SECTION_TYPE> kinds = {{"pe32", 0x10}, {"ui", 0x15}, {"raw", 0x19}};
          if (sec.Has("type")) ss.type = kinds.at(sec.Child("type").OneOf({"pe32", "ui", "raw"}));
          if (sec.Has("hex")) ss.data = ReadHex(sec.Child("hex"));
          // Replaces the bytes of "hex" when both are given. The text gets a terminator, so "A"
          // becomes 41 00 00 00.
          if (sec.Has("ucs2")) ss.data = Ucs2Bytes(sec.Child("ucs2").Text(), true);
          file.sections.push_back(std::move(ss));
        }
      }
      fv.files.push_back(std::move(file));
    }
  }
  // The volume is added after all its files and sections have been read, so a mistake in any of
  // them throws before the device model is touched.
  Finish(n, Build(n, [&] { return m_.devices->AddFirmwareVolume(fv); }));
}

}  // namespace bootsim::reading
