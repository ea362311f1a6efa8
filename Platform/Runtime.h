// Classes and operations known by name at run time: what other libraries
// linked into the host register, so that the SDK can find them by name and
// stand in front of one of their operations (add an operation under a side
// name, then exchange the two implementations). A host (or a test standing
// in for such a library) registers its classes and calls them through `send`.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Mutex.h"
#include "Platform/Value.h"

namespace platform::runtime {

class Object;
using ObjectPtr = std::shared_ptr<Object>;

// One argument of a call: a plain value, or an object of a named class.
struct Argument {
    Argument() = default;
    Argument(Value v) : value(std::move(v)) {}
    Argument(const char* text) : value(text) {}
    Argument(std::string text) : value(std::move(text)) {}
    Argument(ObjectPtr o) : object(std::move(o)) {}
    Value value;
    ObjectPtr object;  // set when the argument is an object
};
using Arguments = std::vector<Argument>;

// An operation's body: the receiver and the arguments; null for operations that return nothing.
using Implementation = std::function<Value(const ObjectPtr& self, const Arguments& args)>;

// An instance of a named class, with values by key.
class Object {
public:
    explicit Object(std::string className) : className_(std::move(className)) {}
    const std::string& className() const { return className_; }
    Value valueForKey(const std::string& key) const;
    void setValue(const Value& value, const std::string& key);

private:
    std::string className_;
    mutable platform::Mutex mutex_;
    Dictionary values_ OL_GUARDED_BY(mutex_);
};

// Registers a class (false when the name is taken or empty).
bool registerClass(const std::string& name);
bool classExists(const std::string& name);
// A new instance of a registered class; nullptr for an unknown one.
ObjectPtr makeInstance(const std::string& className);

// Adds an operation to a class: false when the class is unknown or already
// has an operation of that name. `types` is the operation's type text.
bool addMethod(const std::string& className, const std::string& selector, Implementation imp, const std::string& types);
// Whether instances of the class have the named operation (an unknown class has none).
bool instancesRespondToSelector(const std::string& className, const std::string& selector);
// Exchanges the implementations of two operations of a class; false when either is missing.
bool exchangeImplementations(const std::string& className, const std::string& first, const std::string& second);
// The operation's type text; empty when there is none.
std::string methodTypes(const std::string& className, const std::string& selector);

// Calls an operation on an object (runs on the caller's thread); null when
// the object's class does not respond to it.
Value send(const ObjectPtr& receiver, const std::string& selector, const Arguments& args = {});

}  // namespace platform::runtime
