#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

// Permission bits, extended attributes and POSIX ACLs as the kernel stores
// them (the system.posix_acl_access attribute), without the acl tools.
namespace corvane::testing {

inline unsigned PermissionBits(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0xFFFFFFFFu;
}

inline std::optional<std::string> Attribute(const std::string& path, const std::string& name) {
    std::string value(4096, '\0');
    const ssize_t size = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (size < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(size));
    return value;
}

inline bool SetAttribute(const std::string& path, const std::string& name, const std::string& value) {
    return lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// One entry of an access ACL: tag (user::, user:id:, group::, mask::,
// other::), permission bits (r=4 w=2 x=1) and the id for named entries.
struct AclEntry {
    enum Tag : std::uint16_t { UserObj = 0x01, User = 0x02, GroupObj = 0x04, Group = 0x08, Mask = 0x10, Other = 0x20 };
    Tag tag;
    std::uint16_t permissions;
    std::uint32_t id = 0xFFFFFFFFu;
};

// The attribute value for entries given in the kernel's order (by tag, then id).
inline std::string AclValue(std::initializer_list<AclEntry> entries) {
    std::string value;
    const auto put = [&value](std::uint32_t number, int bytes) {
        for (int i = 0; i < bytes; ++i) value.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
    };
    put(2, 4);  // version
    for (const AclEntry& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return value;
}

inline constexpr const char* kAccessAcl = "system.posix_acl_access";

}  // namespace corvane::testing
