  function __korvelDeepFreeze(object) {
    var names = Object.getOwnPropertyNames(object);
    for (var i = 0; i < names.length; i++) {
      var value = object[names[i]];
      if (value && typeof value === 'object') __korvelDeepFreeze(value);
    }
    return Object.freeze(object);
  }
  Object.defineProperty(window, '__KORVEL_PATTERN__', { value: __korvelDeepFreeze(/*@PATTERN_VALUE@*/) });
