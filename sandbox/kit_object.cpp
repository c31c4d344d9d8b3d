#include "sandbox/kit_object.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pugixml.hpp>
#include <utility>

#include "sandbox/kit_files.hpp"

namespace sandbox {

namespace {

constexpr std::string_view kObjectSuffix = ".object-meta.xml";
constexpr std::string_view kFieldSuffix = ".field-meta.xml";
// A custom object's text name field always holds at most 80 characters.
constexpr std::size_t kNameFieldLength = 80;

// The element's child of that name, whatever prefix the file gives it.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node item : node.children()) {
    std::string_view tag = item.name();
    if (const auto colon = tag.find(':'); colon != std::string_view::npos) tag.remove_prefix(colon + 1);
    if (tag == name) return item;
  }
  return {};
}

std::string childText(const pugi::xml_node& node, std::string_view name) {
  return child(node, name).text().as_string();
}

bool childFlag(const pugi::xml_node& node, std::string_view name) { return childText(node, name) == "true"; }

std::expected<int, std::string> childNumber(const pugi::xml_node& node, std::string_view name) {
  const std::string text = childText(node, name);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
    return std::unexpected(fmt::format("<{}> is not a whole number: '{}'", name, text));
  }
  return value;
}

std::expected<pugi::xml_node, std::string> rootOf(pugi::xml_document& doc, const KitFile& file,
                                                  std::string_view rootName) {
  const pugi::xml_parse_result parsed = doc.load_buffer(file.text.data(), file.text.size());
  if (!parsed) return std::unexpected(fmt::format("{}: not XML: {}", file.name, parsed.description()));
  pugi::xml_node root = child(doc, rootName);
  if (!root) return std::unexpected(fmt::format("{}: no <{}> element", file.name, rootName));
  return root;
}

// The sandbox's checks for each kind of field the kit may declare.
std::expected<void, std::string> typeFields(const pugi::xml_node& node, AssetField& field) {
  const std::string& type = field.metadataType;
  if (type == "Text" || type == "LongTextArea") {
    auto length = childNumber(node, "length");
    if (!length) return std::unexpected(length.error());
    field.type = AssetFieldType::Text;
    field.length = static_cast<std::size_t>(*length);
    return {};
  }
  if (type == "Number") {
    auto precision = childNumber(node, "precision");
    auto scale = childNumber(node, "scale");
    if (!precision) return std::unexpected(precision.error());
    if (!scale) return std::unexpected(scale.error());
    field.type = AssetFieldType::Number;
    field.precision = *precision;
    field.scale = *scale;
    return {};
  }
  if (type == "DateTime") {
    field.type = AssetFieldType::DateTime;
    return {};
  }
  if (type == "Lookup") {
    // Checked as a reference to an existing record, not by its length.
    field.type = AssetFieldType::Reference;
    field.referenceTo = childText(node, "referenceTo");
    if (field.referenceTo.empty()) return std::unexpected("a lookup without <referenceTo>");
    return {};
  }
  return std::unexpected(fmt::format("field type '{}' is not one the sandbox knows", type));
}

std::expected<AssetField, std::string> readField(const KitFile& file) {
  pugi::xml_document doc;
  auto root = rootOf(doc, file, "CustomField");
  if (!root) return std::unexpected(root.error());
  AssetField field;
  field.name = std::string(file.name.substr(0, file.name.size() - kFieldSuffix.size()));
  // sf's source format names the field by its file; a <fullName> must say the same.
  if (const std::string fullName = childText(*root, "fullName");
      !fullName.empty() && fullName != field.name) {
    return std::unexpected(fmt::format("{}: <fullName> {} is not the file's name", file.name, fullName));
  }
  field.metadataType = childText(*root, "type");
  field.externalId = childFlag(*root, "externalId");
  field.unique = childFlag(*root, "unique");
  field.caseSensitive = childFlag(*root, "caseSensitive");
  if (auto typed = typeFields(*root, field); !typed) {
    return std::unexpected(fmt::format("{}: {}", file.name, typed.error()));
  }
  return field;
}

std::expected<AssetField, std::string> readNameField(const KitFile& file) {
  pugi::xml_document doc;
  auto root = rootOf(doc, file, "CustomObject");
  if (!root) return std::unexpected(root.error());
  const std::string type = childText(child(*root, "nameField"), "type");
  if (type != "Text") {
    return std::unexpected(fmt::format("{}: the name field is '{}', not Text", file.name, type));
  }
  AssetField name;
  name.name = "Name";
  name.metadataType = "Text";
  name.length = kNameFieldLength;
  return name;
}

std::expected<std::string, std::string> readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("{}: cannot be read", path.string()));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

const AssetField* AssetObject::find(std::string_view fieldName) const {
  const auto it =
      std::find_if(fields.begin(), fields.end(), [&](const AssetField& f) { return f.name == fieldName; });
  return it == fields.end() ? nullptr : &*it;
}

std::expected<AssetObject, std::string> readAssetObject(std::span<const KitFile> files) {
  AssetObject object;
  std::vector<AssetField> fields;
  bool named = false;
  for (const KitFile& file : files) {
    if (file.name.ends_with(kObjectSuffix)) {
      auto name = readNameField(file);
      if (!name) return std::unexpected(name.error());
      object.name = std::string(file.name.substr(0, file.name.size() - kObjectSuffix.size()));
      object.fields.insert(object.fields.begin(), std::move(*name));
      named = true;
    } else if (file.name.ends_with(kFieldSuffix)) {
      auto field = readField(file);
      if (!field) return std::unexpected(field.error());
      fields.push_back(std::move(*field));
    }
  }
  if (!named) return std::unexpected("no object file (*.object-meta.xml)");
  std::sort(fields.begin(), fields.end(),
            [](const AssetField& a, const AssetField& b) { return a.name < b.name; });
  std::move(fields.begin(), fields.end(), std::back_inserter(object.fields));
  return object;
}

std::expected<AssetObject, std::string> readKitDirectory(const std::string& kitDir) {
  const std::filesystem::path objectDir =
      std::filesystem::path(kitDir) / "force-app" / "main" / "default" / "objects" / "Asset_Atera__c";
  std::vector<std::filesystem::path> paths = {objectDir / "Asset_Atera__c.object-meta.xml"};
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(objectDir / "fields", error)) {
    if (entry.path().string().ends_with(kFieldSuffix)) paths.push_back(entry.path());
  }
  if (error) return std::unexpected(fmt::format("{}: {}", (objectDir / "fields").string(), error.message()));
  std::vector<std::string> names;
  std::vector<std::string> texts;
  for (const auto& path : paths) {
    auto text = readText(path);
    if (!text) return std::unexpected(text.error());
    names.push_back(path.filename().string());
    texts.push_back(std::move(*text));
  }
  std::vector<KitFile> files;
  for (std::size_t i = 0; i < paths.size(); ++i) files.push_back({names[i], texts[i]});
  return readAssetObject(files);
}

const AssetObject& builtInAssetObject() {
  static const AssetObject object = [] {
    auto read = readAssetObject(kit::kAssetObjectFiles);
    if (!read) {
      // Only a build from a broken kit gets here, and the tests read the same files first.
      std::fprintf(stderr, "larkbridge-sandbox: the compiled-in setup kit: %s\n", read.error().c_str());
      std::abort();
    }
    return std::move(*read);
  }();
  return object;
}

}  // namespace sandbox
