// The library's interface for template pages: window.Ostrelsoft.
//
// Actions post one value to the message handler of their name and return
// nothing; functions ask through prompt("Ostrelmark." + name, '{"data": ...}')
// and return the library's answer (text) or null. The library runs this
// script only in its template pages, with the page's bridge token as
// OLBridgeToken; calls without that token get no answer.
(function () {
    if (window.Ostrelsoft && window.Ostrelsoft.__bridge) return;

    function post(name, body) {
        var handlers = window.webkit && window.webkit.messageHandlers;
        if (!handlers || !handlers[name]) return;
        handlers[name].postMessage({ t: OLBridgeToken, b: body === undefined ? null : body });
    }

    function call(name, data) {
        var text = JSON.stringify({ data: data === undefined ? null : data, t: OLBridgeToken });
        return window.prompt("Ostrelmark." + name, text);
    }

    function pair(key, value) { return { key: key, value: value }; }

    var api = {
        __bridge: true,
        // Events
        logEvent: function (name, details) { post("logEvent", { name: name, details: details }); },
        logError: function (name, details) { post("logError", { name: name, details: details }); },
        // User identity
        setUserId: function (v) { post("setUserId", v); },
        setFirstName: function (v) { post("setFirstName", v); },
        setLastName: function (v) { post("setLastName", v); },
        setEmail: function (v) { post("setEmail", v); },
        setDateOfBirth: function (v) { post("setDateOfBirth", v); },  // "yyyy-MM-dd"
        setGender: function (v) { post("setGender", v); },
        setCountry: function (v) { post("setCountry", v); },
        setCity: function (v) { post("setCity", v); },
        setRegion: function (v) { post("setRegion", v); },
        setProfilePictureUrl: function (v) { post("setProfilePictureUrl", v); },
        // Custom attributes
        setNumber: function (key, value) { post("setNumber", pair(key, value)); },
        setString: function (key, value) { post("setString", pair(key, value)); },
        setBoolean: function (key, value) { post("setBoolean", pair(key, value)); },
        setDate: function (key, value) { post("setDate", pair(key, value)); },
        setDateTime: function (key, value) { post("setDateTime", pair(key, value)); },
        clear: function (key) { post("clear", key); },
        addToSet: function (key, values) { post("addToSet", pair(key, values)); },
        removeFromSet: function (key, values) { post("removeFromSet", pair(key, values)); },
        clearSet: function (key) { post("clearSet", key); },
        // Inbox
        markAsReadInApp: function (ids) { post("markAsReadInApp", ids); },
        markAsUnreadInApp: function (ids) { post("markAsUnreadInApp", ids); },
        deleteInApp: function (ids) { post("deleteInApp", ids); },
        markAsReadPush: function (ids) { post("markAsReadPush", ids); },
        markAsUnreadPush: function (ids) { post("markAsUnreadPush", ids); },
        deletePush: function (ids) { post("deletePush", ids); },
        // The message itself
        close: function () { post("close", null); },
        deepLinking: function (parameters) { post("deepLinking", parameters); },
        // Device
        setBadge: function (n) { post("setBadge", n); },
        updateByBadge: function (n) { post("updateByBadge", n); },
        registerForPush: function () { post("registerForPush", null); },
        enableGeofencing: function () { post("enableGeofencing", null); },
        // Answers
        getUserId: function () { return call("getUserId"); },
        getDeviceId: function () { return call("getDeviceId"); },
        getPush: function (id) { return call("getPush", id); },
        getAllPush: function () { return call("getAllPush"); },
        getInApp: function (id) { return call("getInApp", id); },
        getAllInApp: function () { return call("getAllInApp"); },
        isRegisteredForPushNotifications: function () { return call("isRegisteredForPushNotifications"); }
    };
    window.Ostrelsoft = api;
})();
