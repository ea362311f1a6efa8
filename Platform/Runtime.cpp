#include "Platform/Runtime.h"

#include <map>
#include <shared_mutex>

namespace platform::runtime {
namespace {

struct Method {
    // Shared so that send can copy the pointer cheaply and run the body after the lock is
    // released.
    std::shared_ptr<const Implementation> imp;
    std::string types;
};

struct Registry {
    std::shared_mutex mutex;
    std::map<std::string, std::map<std::string, Method>> classes;
};

Registry& registry() {
    static auto* r = new Registry();
    return *r;
}

}  // namespace

Value Object::valueForKey(const std::string& key) const {
    platform::MutexLock lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? Value() : it->second;
}

void Object::setValue(const Value& value, const std::string& key) {
    platform::MutexLock lock(mutex_);
    if (value.isNull())
        values_.erase(key);
    else
        values_[key] = value;
}

bool registerClass(const std::string& name) {
    if (name.empty()) return false;
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    // A name already taken keeps its class and methods untouched.
    return r.classes.try_emplace(name).second;
}

bool classExists(const std::string& name) {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    return r.classes.count(name) > 0;
}

ObjectPtr makeInstance(const std::string& className) {
    // The lock is released before the object is made; nothing here unregisters a class, so the
    // answer stays true.
    if (!classExists(className)) return nullptr;
    return std::make_shared<Object>(className);
}

bool addMethod(const std::string& className, const std::string& selector, Implementation imp, const std::string& types) {
    // Refusing an empty implementation here is what lets send call the body without testing it.
    if (selector.empty() || !imp) return false;
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    auto cls = r.classes.find(className);
    if (cls == r.classes.end()) return false;
    return cls->second
        .try_emplace(selector, Method{std::make_shared<const Implementation>(std::move(imp)), types})
        .second;
}

bool instancesRespondToSelector(const std::string& className, const std::string& selector) {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    auto cls = r.classes.find(className);
    return cls != r.classes.end() && cls->second.count(selector) > 0;
}

bool exchangeImplementations(const std::string& className, const std::string& first, const std::string& second) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    auto cls = r.classes.find(className);
    if (cls == r.classes.end()) return false;
    auto a = cls->second.find(first);
    auto b = cls->second.find(second);
    if (a == cls->second.end() || b == cls->second.end()) return false;
    // Only the bodies trade places; each selector keeps its type text. If "open" runs A and
    // "side_open" runs B, afterwards "open" runs B, and B reaches A by sending "side_open". A
    // second exchange undoes the first.
    std::swap(a->second.imp, b->second.imp);
    return true;
}

std::string methodTypes(const std::string& className, const std::string& selector) {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    auto cls = r.classes.find(className);
    if (cls == r.classes.end()) return {};
    auto m = cls->second.find(selector);
    return m == cls->second.end() ? std::string() : m->second.types;
}

Value send(const ObjectPtr& receiver, const std::string& selector, const Arguments& args) {
    if (!receiver) return Value();
    std::shared_ptr<const Implementation> imp;
    {
        auto& r = registry();
        std::shared_lock lock(r.mutex);
        auto cls = r.classes.find(receiver->className());
        if (cls == r.classes.end()) return Value();
        auto m = cls->second.find(selector);
        if (m == cls->second.end()) return Value();
        // The copy is taken under the lock because an exchange may swap the table's pointer as
        // soon as it is released; a call already begun keeps the body it found.
        imp = m->second.imp;
    }
    // Outside the lock: the body may call other operations, or add some.
    return (*imp)(receiver, args);
}

}  // namespace platform::runtime
