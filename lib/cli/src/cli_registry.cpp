/*
 * Keeps a table from command name to command behind a recursive mutex, so commands can be added,
 * replaced, removed, looked up and listed from several threads. Each public call holds the lock
 * for its whole body through the scoped RegistryLock helper. cli_registry_lock and
 * cli_registry_unlock expose the same mutex to callers. Because the mutex is recursive, a visitor
 * run by cli_registry_get_commands may call back into the registry on the same thread without
 * deadlocking.
 */
#include <cstring>
#include <map>
#include <string>

#include "check/tamo_check.h"
#include "cli.h"
#include "kernel/tamo_mutex.h"

struct CliRegistry {
    // The transparent comparator lets lookups use a string_view without building a std::string;
    // std::map keeps the entries sorted by name, which sets the order of visits.
    std::map<std::string, CliRegistryCommand, std::less<>> commands;
    TamoMutex* mutex;
};

namespace {

class RegistryLock {
  public:
    explicit RegistryLock(CliRegistry* registry) : registry_(registry) {
        cli_registry_lock(registry_);
    }
    ~RegistryLock() { cli_registry_unlock(registry_); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

  private:
    CliRegistry* registry_;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

CliRegistry* cli_registry_alloc() {
    return new CliRegistry{{}, tamo_mutex_alloc(TamoMutexTypeRecursive)};
}

void cli_registry_free(CliRegistry* registry) {
    tamo_check(registry);
    tamo_mutex_free(registry->mutex);
    delete registry;
}

void cli_registry_add_command(CliRegistry* registry, const char* name, uint32_t flags,
                              CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context, kCliDefaultStackSize);
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, uint32_t flags,
                                 CliCommandExecuteCallback callback, void* context,
                                 uint32_t stack_size) {
    // Names must be non-empty and free of blanks, since the shell splits a typed line at its first
    // space to find the command name.
    tamo_check(registry && name && callback && name[0] != '\0');
    for (const char* c = name; *c; c++)
        tamo_check(!is_blank(*c));
    // A command on the shell's thread always shares the shell's standard input and output.
    tamo_check(
        !((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));
    RegistryLock lock(registry);
    // A second add under an existing name replaces the earlier command rather than failing.
    registry->commands.insert_or_assign(name,
                                        CliRegistryCommand{context, callback, flags, stack_size});
}

bool cli_registry_delete_command(CliRegistry* registry, const char* name) {
    tamo_check(registry && name);
    std::string key(name);
    // Surrounding blanks are trimmed and inner blanks become underscores before the lookup, so " a
    // b " erases "a_b"; an all-blank name becomes empty and matches nothing.
    const size_t first = key.find_first_not_of(" \t\r\n");
    const size_t last = key.find_last_not_of(" \t\r\n");
    key = first == std::string::npos ? std::string() : key.substr(first, last - first + 1);
    for (char& c : key)
        if (is_blank(c)) c = '_';
    RegistryLock lock(registry);
    return registry->commands.erase(key) > 0;
}

bool cli_registry_get_command(CliRegistry* registry, const char* name, CliRegistryCommand* result) {
    tamo_check(registry && name);
    RegistryLock lock(registry);
    const auto found = registry->commands.find(std::string_view(name));
    if (found == registry->commands.end()) return false;
    // The command is copied out while the lock is held; a null result only tests whether the name
    // exists.
    if (result) *result = found->second;
    return true;
}

void cli_registry_lock(CliRegistry* registry) {
    tamo_check(registry);
    tamo_check(tamo_mutex_acquire(registry->mutex, TamoWaitForever) == TamoStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
    tamo_check(registry);
    tamo_check(tamo_mutex_release(registry->mutex) == TamoStatusOk);
}

void cli_registry_get_commands(CliRegistry* registry, CliRegistryVisitor visit, void* context) {
    tamo_check(registry && visit);
    RegistryLock lock(registry);
    // The visitor runs under the lock, in name order, and the name pointer is valid only during
    // its call.
    for (const auto& [name, command] : registry->commands)
        visit(name.c_str(), &command, context);
}
