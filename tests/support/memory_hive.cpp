/*
 * Keeps a tree of keys in memory and answers calls with status codes. openKey turns a path into a
 * numbered handle that holds the node and the rights asked for; queryValue and setValue go through
 * that handle, while the create, delete and list calls take a path and walk the tree from its
 * root. One mutex guards the tree, the handles and the read-only switch. Deleting a key detaches
 * and marks it, so handles still open on it get KeyDeleted.
 */
#include "tests/support/memory_hive.h"

#include <map>
#include <mutex>
#include <utility>

#include "common/runtime/conversions.h"

namespace tarn::test {

using platform::HiveKey;
using platform::HiveStatus;
using platform::HiveValue;
using platform::splitKeyPath;
using platform::ValueKind;
namespace key_access = platform::key_access;

struct MemoryHive::State {
  // The maps are keyed by lower-case name; the name inside a node or value keeps the spelling it
  // was created with, which the list calls give back.
  struct Node {
    std::string name;
    bool deleted = false;
    std::map<std::string, std::shared_ptr<Node>> keys;  // by lower-case name
    std::map<std::string, HiveValue> values;            // by lower-case name
  };
  struct Handle {
    // Shared ownership keeps a node that was taken out of the tree alive until its last handle is
    // closed.
    std::shared_ptr<Node> node;
    std::uint32_t access = 0;
  };

  std::mutex mutex;
  bool readOnly = false;
  std::shared_ptr<Node> root = std::make_shared<Node>();
  std::map<HiveKey, Handle> handles;
  // Counts up from 1, so the 0 that openKey stores when it fails matches no handle.
  HiveKey nextHandle = 1;

  // Needs the mutex held. No parts gives the root; the first missing part gives null.
  std::shared_ptr<Node> find(const std::vector<std::string>& parts) const {
    std::shared_ptr<Node> node = root;
    for (const std::string& part : parts) {
      const auto it = node->keys.find(runtime::toLowerAscii(part));
      if (it == node->keys.end()) return nullptr;
      node = it->second;
    }
    return node;
  }

  // Marks the whole subtree, because a handle may be open on a key below the deleted one and does
  // not know its parents.
  static void markDeleted(Node& node) {
    node.deleted = true;
    for (auto& [name, child] : node.keys) markDeleted(*child);
  }
};

MemoryHive::MemoryHive() : state_(std::make_unique<State>()) {}
MemoryHive::~MemoryHive() = default;

void MemoryHive::setReadOnly(bool readOnly) {
  std::lock_guard lock(state_->mutex);
  state_->readOnly = readOnly;
}

HiveStatus MemoryHive::openKey(std::string_view path, std::uint32_t access, HiveKey* key) {
  *key = 0;
  std::vector<std::string> parts;
  if (!splitKeyPath(path, &parts)) return HiveStatus::InvalidParameter;
  std::lock_guard lock(state_->mutex);
  // Tested before the lookup, so asking for write rights on a missing key of a read-only hive
  // gives AccessDenied, not NotFound. setValue goes by the rights its handle got here.
  if ((access & key_access::kWriteRights) != 0 && state_->readOnly) return HiveStatus::AccessDenied;
  auto node = state_->find(parts);
  if (!node) return HiveStatus::NotFound;
  *key = state_->nextHandle++;
  state_->handles[*key] = State::Handle{std::move(node), access};
  return HiveStatus::Success;
}

HiveStatus MemoryHive::queryValue(HiveKey key, std::string_view name, ValueKind* kind,
                                  std::uint8_t* data, std::uint32_t* size) {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->handles.find(key);
  if (it == state_->handles.end()) return HiveStatus::InvalidHandle;
  if ((it->second.access & key_access::kQueryValue) == 0) return HiveStatus::AccessDenied;
  const auto& node = *it->second.node;
  if (node.deleted) return HiveStatus::KeyDeleted;
  const auto v = node.values.find(runtime::toLowerAscii(name));
  if (v == node.values.end()) return HiveStatus::NotFound;
  return platform::copyValueOut(v->second.kind, v->second.data, kind, data, size);
}

HiveStatus MemoryHive::setValue(HiveKey key, std::string_view name, ValueKind kind,
                                const std::uint8_t* data, std::uint32_t size) {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->handles.find(key);
  if (it == state_->handles.end()) return HiveStatus::InvalidHandle;
  if ((it->second.access & key_access::kSetValue) == 0) return HiveStatus::AccessDenied;
  // A null pointer is accepted with size 0, which stores a value without bytes.
  if (size != 0 && data == nullptr) return HiveStatus::InvalidParameter;
  auto& node = *it->second.node;
  if (node.deleted) return HiveStatus::KeyDeleted;
  auto& value = node.values[runtime::toLowerAscii(name)];
  // Keeps the spelling of the first write: after Path is set again as PATH, kind and data are new
  // but listValues still gives Path.
  if (value.name.empty()) value.name = std::string(name);
  value.kind = kind;
  value.data.assign(data, data + size);
  return HiveStatus::Success;
}

HiveStatus MemoryHive::closeKey(HiveKey key) {
  std::lock_guard lock(state_->mutex);
  return state_->handles.erase(key) ? HiveStatus::Success : HiveStatus::InvalidHandle;
}

// Adds each missing key along the path and succeeds if all exist. Creating the parts Soft, App and
// then soft, Other leaves one key Soft that holds App and Other.
HiveStatus MemoryHive::createKey(std::string_view path) {
  std::vector<std::string> parts;
  if (!splitKeyPath(path, &parts)) return HiveStatus::InvalidParameter;
  std::lock_guard lock(state_->mutex);
  if (state_->readOnly) return HiveStatus::AccessDenied;
  auto node = state_->root;
  for (const std::string& part : parts) {
    auto& child = node->keys[runtime::toLowerAscii(part)];
    if (!child) {
      child = std::make_shared<State::Node>();
      child->name = part;
    }
    node = child;
  }
  return HiveStatus::Success;
}

HiveStatus MemoryHive::deleteKey(std::string_view path) {
  std::vector<std::string> parts;
  if (!splitKeyPath(path, &parts)) return HiveStatus::InvalidParameter;
  // No parts means the root, which has no parent to be taken out of.
  if (parts.empty()) return HiveStatus::AccessDenied;
  std::lock_guard lock(state_->mutex);
  if (state_->readOnly) return HiveStatus::AccessDenied;
  const std::string last = parts.back();
  parts.pop_back();
  auto parent = state_->find(parts);
  if (!parent) return HiveStatus::NotFound;
  const auto it = parent->keys.find(runtime::toLowerAscii(last));
  if (it == parent->keys.end()) return HiveStatus::NotFound;
  // Marking must come first, since erase invalidates the iterator and may free the node. A key
  // created again under this name is a new node, so old handles keep getting KeyDeleted.
  State::markDeleted(*it->second);
  parent->keys.erase(it);
  return HiveStatus::Success;
}

HiveStatus MemoryHive::deleteValue(std::string_view path, std::string_view name) {
  std::vector<std::string> parts;
  if (!splitKeyPath(path, &parts)) return HiveStatus::InvalidParameter;
  std::lock_guard lock(state_->mutex);
  if (state_->readOnly) return HiveStatus::AccessDenied;
  auto node = state_->find(parts);
  if (!node) return HiveStatus::NotFound;
  return node->values.erase(runtime::toLowerAscii(name)) ? HiveStatus::Success
                                                         : HiveStatus::NotFound;
}

HiveStatus MemoryHive::listValues(std::string_view path, std::vector<HiveValue>* values) {
  values->clear();
  std::vector<std::string> parts;
  if (!splitKeyPath(path, &parts)) return HiveStatus::InvalidParameter;
  std::lock_guard lock(state_->mutex);
  auto node = state_->find(parts);
  if (!node) return HiveStatus::NotFound;
  // The map's order sorts the list by lower-case name, whatever the order of creation.
  for (const auto& [lower, value] : node->values) values->push_back(value);
  return HiveStatus::Success;
}

HiveStatus MemoryHive::listSubKeys(std::string_view path, std::vector<std::string>* names) {
  names->clear();
  std::vector<std::string> parts;
  if (!splitKeyPath(path, &parts)) return HiveStatus::InvalidParameter;
  std::lock_guard lock(state_->mutex);
  auto node = state_->find(parts);
  if (!node) return HiveStatus::NotFound;
  for (const auto& [lower, child] : node->keys) names->push_back(child->name);
  return HiveStatus::Success;
}

}  // namespace tarn::test
