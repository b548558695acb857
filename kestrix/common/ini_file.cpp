#include "kestrix/common/ini_file.h"

// Only the narrow (UTF-8) reader is used: compiled here from the header, so that neither the
// packaged library nor its Unicode conversion library is needed.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include "kestrix/common/log.h"

struct IniFile::Impl {
  CSimpleIniA ini{/*isUtf8=*/true};
};

IniFile::IniFile() : impl_(std::make_unique<Impl>()) {}
IniFile::~IniFile() = default;

bool IniFile::LoadData(std::string_view bytes) {
  const SI_Error rc = impl_->ini.LoadData(bytes.data(), bytes.size());
  if (rc < 0) {
    kxlog()->warn("ini text not loaded: {}", static_cast<int>(rc));
    impl_->ini.Reset();
    return false;
  }
  return true;
}

std::optional<std::string> IniFile::GetValue(const std::string& section, const std::string& key) const {
  const char* value = impl_->ini.GetValue(section.c_str(), key.c_str(), nullptr);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

long IniFile::GetLongValue(const std::string& section, const std::string& key, long def) const {
  return impl_->ini.GetLongValue(section.c_str(), key.c_str(), def);
}

void IniFile::Reset() { impl_->ini.Reset(); }
