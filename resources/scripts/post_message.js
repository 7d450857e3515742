// The post-message function: turns a message into the text the native side
// reads and posts it. The text is exactly what
//   JSON.stringify(message, function (key, value) {
//     return value instanceof Map ? Object.fromEntries(value.entries()) : value;
//   })
// gives (a Map anywhere becomes a plain object with the same keys and values),
// and so is any error.
//
// That replacer alone would be called once per element of every array, which
// makes a byte array of millions of numbers take seconds. So the engine's
// JSON.stringify, given the replacer, writes every value except arrays, and
// arrays are read here, each element once, in order:
// - a short array whose elements are all plain values (numbers, strings,
//   booleans, null, undefined, symbols) is given to the engine as a copy;
// - a longer one is written here: runs of plain values by JSON.stringify
//   without a replacer, and it stands in the engine's text as a marker
//   string, swapped for the array's text after;
// - from any other element on, the array (a stretch of it, if long) goes to
//   the engine as a view: each element the engine reads from the view is
//   read from the array then, its toJSON is called as the engine would call
//   it, and the engine goes on with the replacer.
// So the page sees the same reads, toJSON calls, getters and proxy traps, in
// the same order, as with the replacer alone.
//
// Three outcomes are left to the replacer alone, by starting over with it:
// a cycle that runs through an array read here (the engine's error names the
// path), a value so deep that more than 256 objects, arrays and stand-ins
// for arrays are open at once (the 127 levels the native side accepts stay
// below that; the engine's own limits stay its own), and a page string that
// reads like the marker. Whatever was read or called before is then read or
// called again. A value found to hold a cycle is refused even if the second
// pass finds none (its getters or toJSON methods answering otherwise), with
// the engine's error for a cycle.
//
// The function uses nothing from outside itself but the page's globals and
// its own two properties below, so its source can also be evaluated on its
// own, against another window (where it knows no byte runs).
//
// Byte runs: the page API sends bytes (a file's contents) as an array of
// numbers, and making that array of millions of numbers costs more than
// writing it. So the API hands over a byte run instead, made by
// `__KORVEL_POST_MESSAGE__.bytes(view)` from a genuine Uint8Array: a copy of
// its bytes, which this function writes as the array of their numbers, digit
// by digit into a buffer of ASCII, exactly as JSON.stringify writes that array.
// The text is the one the same message with the array of numbers in the run's
// place would give. A byte run is known only to this function (it is an empty
// frozen object to anything else).
(function () {
  var copies = new WeakMap(); // byte run -> its bytes

  var typedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
  var typedArrayName = Object.getOwnPropertyDescriptor(typedArrayPrototype, Symbol.toStringTag).get;

  function post(message) {
    var SHORT = 16; // longer arrays are written here
    var RUN = 65536; // plain values written by one JSON.stringify call
    var STRETCH = 256; // elements of a long array given to the engine through one view
    var MAX_OPEN = 256; // objects, arrays and stand-ins open at once
    var startOver = {}; // thrown to start over with the replacer alone
    var cycle = {}; // the same, for a cycle through an array
    // What stands for a long array in the engine's text, and how it is written there.
    var MARKER = '\u0000array';
    var MARKER_TEXT = '"\\u0000array"';
    // The arrays used here have no prototype, so that what the page gives
    // Array.prototype (an element, a toJSON) plays no part in them.
    //
    // The objects and arrays being written, outermost first, up to `top`,
    // with the views and copies standing in for arrays; `isView` marks the
    // views. Above the holder of the current replacer call are values already
    // written; a call for an object or array drops them first.
    var open = withoutPrototype([]);
    var isView = withoutPrototype([]);
    var top = 0;
    var base = 0; // where the values of the current JSON.stringify call begin in `open`
    var atRoot = false; // the next replacer call is the root of a JSON.stringify call
    var rootView = null; // the view that root stands for, if any
    var arrays = null; // the texts of the arrays written in the current JSON.stringify call
    // Shared by all arrays, as their uses never overlap: the plain values
    // waiting to be written in a run, and the copy of a short array. Given to
    // JSON.stringify, they have no toJSON for it to find.
    var run = null;
    var copy = null;
    // A view's element that may have a toJSON (already called) is handed
    // over in this box, which has none, so that the engine looks for no
    // second one; the replacer takes it out.
    var box = { __proto__: null, value: undefined };
    // The bytes of the page API's byte runs (a copy of this function made
    // from its source knows none).
    var bytesOf = typeof post.bytesOf === 'function' ? post.bytesOf : null;

      // The text JSON.stringify gives for the array of `bytes`' numbers.
      function bytesText(bytes) {
        var n = bytes.length;
        var out = new Uint8Array(n * 4 + 2); // at most three digits and a comma each, and the brackets
        var p = 0;
        out[p++] = 91; // [
        for (var i = 0; i < n; i++) {
          var v = bytes[i];
          if (i !== 0) out[p++] = 44; // ,
          if (v >= 100) {
            var h = (v / 100) | 0;
            out[p++] = 48 + h;
            v -= h * 100;
            out[p++] = 48 + ((v / 10) | 0);
            out[p++] = 48 + v % 10;
          } else if (v >= 10) {
            out[p++] = 48 + ((v / 10) | 0);
            out[p++] = 48 + v % 10;
          } else {
            out[p++] = 48 + v;
          }
        }
        out[p++] = 93; // ]
        out = out.subarray(0, p);
        if (typeof TextDecoder === 'function') return new TextDecoder('latin1').decode(out);
        var text = '';
        for (var k = 0; k < p; k += 8192) text += String.fromCharCode.apply(null, out.subarray(k, k + 8192));
        return text;
      }

    function withoutPrototype(array) {
      Object.setPrototypeOf(array, null);
      return array;
    }

    function mapsAsObjects(key, value) {
      if (value instanceof Map) return Object.fromEntries(value.entries());
      var bytes = bytesOf !== null && typeof value === 'object' && value !== null ? bytesOf(value) : null;
      return bytes === null ? value : Array.from(bytes);
    }

    function push(value, view) {
      if (top >= MAX_OPEN) throw startOver;
      isView[top] = view;
      open[top++] = value;
    }

    function replacer(key, value) {
      var holder = this;
      if (atRoot) {
        atRoot = false;
        base = top;
        holder = null;
        if (rootView !== null) {
          value = rootView;
          rootView = null;
          push(value, true);
          return value;
        }
      } else if (value === box) {
        value = box.value;
        box.value = undefined;
      }
      value = value instanceof Map ? Object.fromEntries(value.entries()) : value;
      if (typeof value !== 'object' || value === null) return value;
      if (holder !== null) {
        while (top > base && open[top - 1] !== holder) top--;
      }
      var bytes = bytesOf !== null ? bytesOf(value) : null;
      if (bytes !== null) {
        if (arrays === null) arrays = withoutPrototype([]);
        arrays[arrays.length] = bytesText(bytes);
        return MARKER;
      }
      var array;
      try {
        array = Array.isArray(value);
      } catch (e) {
        return value; // a revoked proxy: the engine throws its own error for it
      }
      var viewAbove = false;
      for (var i = top - 1; i >= 0; i--) {
        if (open[i] === value) {
          // A cycle the engine sees whole, through no view: its own error, as before.
          if (i >= base && !viewAbove) return value;
          throw cycle;
        }
        viewAbove = viewAbove || isView[i];
      }
      var at = top;
      push(value, false);
      if (!array) return value;
      var length = +value.length;
      length = length > 0 ? (length < 9007199254740991 ? length - length % 1 : 9007199254740991) : 0;
      if (length <= SHORT) return shortArray(value, length);
      var written = arrayText(value, length);
      if (arrays === null) arrays = withoutPrototype([]);
      arrays[arrays.length] = written;
      top = at;
      return MARKER;
    }

    // `text` with each marker, in order, replaced by the next text in `arrays`.
    function withArrays(text) {
      if (arrays === null) return text;
      var out = '';
      var from = 0;
      var k = 0;
      var at;
      while ((at = text.indexOf(MARKER_TEXT, from)) !== -1) {
        if (k === arrays.length) throw startOver;
        out += text.slice(from, at) + arrays[k++];
        from = at + MARKER_TEXT.length;
      }
      if (k !== arrays.length) throw startOver;
      return out + text.slice(from);
    }

    // Whether the engine looks for a toJSON on `value`: objects, including
    // the odd callable whose typeof is 'undefined', and BigInts.
    function mayHaveToJSON(value, type) {
      return type === 'object' ? value !== null
        : type === 'function' || type === 'bigint' || (type === 'undefined' && value !== undefined);
    }

    // A view of `size` elements of `array` from `from` on, for the engine to
    // write: its first elements are the values already read, `read`; the
    // rest are read from the array when the engine asks for them.
    function viewOf(array, from, size, read) {
      return new Proxy([], {
        __proto__: null,
        get: function (target, key) {
          if (key === 'length') return size;
          var k = +key;
          var value = k < read.length ? read[k] : array[from + k];
          if (!mayHaveToJSON(value, typeof value)) return value;
          var toJSON = value.toJSON;
          if (typeof toJSON === 'function' || (typeof toJSON === 'undefined' && toJSON !== undefined)) {
            value = Reflect.apply(toJSON, value, ['' + (from + k)]);
          }
          box.value = value;
          return box;
        }
      });
    }

    // What the engine is given to write for a short array, pushed above it.
    function shortArray(array, length) {
      if (copy === null) copy = withoutPrototype([]);
      for (var i = 0; i < length; i++) {
        var value = array[i];
        if (mayHaveToJSON(value, typeof value)) {
          var read = withoutPrototype([]);
          for (var k = 0; k < i; k++) read[k] = copy[k];
          read[i] = value;
          var view = viewOf(array, 0, length, read);
          push(view, true);
          return view;
        }
        copy[i] = value;
      }
      if (copy.length !== length) copy.length = length;
      push(copy, false);
      return copy;
    }

    // The run's first `count` values, written, without the brackets.
    function runText(count) {
      run.length = count;
      var text = JSON.stringify(run);
      return text.slice(1, text.length - 1);
    }

    // Elements `from` to `from + size - 1` of `array`, the first of them
    // already read, written by the engine through a view, without the
    // brackets.
    function stretchText(array, from, size, first) {
      var level = top;
      var outerBase = base;
      var outerArrays = arrays;
      arrays = null;
      atRoot = true;
      rootView = viewOf(array, from, size, [first]);
      var text = withArrays(JSON.stringify(0, replacer));
      arrays = outerArrays;
      base = outerBase;
      top = level;
      return text.slice(1, text.length - 1);
    }

    function arrayText(array, length) {
      if (run === null) run = withoutPrototype([]);
      var text = '[';
      var from = 0; // the index of the first value in the run
      var count = 0;
      var i = 0;
      while (i < length) {
        var value = array[i];
        if (!mayHaveToJSON(value, typeof value)) {
          run[count++] = value;
          i++;
          if (count === RUN) {
            text += (from === 0 ? '' : ',') + runText(count);
            from = i;
            count = 0;
          }
          continue;
        }
        if (count > 0) {
          text += (from === 0 ? '' : ',') + runText(count);
          count = 0;
        }
        var size = length - i < STRETCH ? length - i : STRETCH;
        text += (i === 0 ? '' : ',') + stretchText(array, i, size, value);
        i += size;
        from = i;
      }
      if (count > 0) text += (from === 0 ? '' : ',') + runText(count);
      return text + ']';
    }

    var text;
    try {
      atRoot = true;
      text = withArrays(JSON.stringify(message, replacer));
    } catch (e) {
      if (e !== startOver && e !== cycle) throw e;
      text = JSON.stringify(message, mapsAsObjects);
      if (e === cycle) {
        var itself = withoutPrototype([]);
        itself[0] = itself;
        JSON.stringify(itself);
      }
    }
    window.ipc.postMessage(text);
  }

  Object.defineProperty(post, 'bytes', {
    // A byte run of a copy of `view`'s bytes; null for anything but a genuine
    // Uint8Array (whatever its prototype says).
    value: Object.freeze(function (view) {
      var name;
      try {
        name = Reflect.apply(typedArrayName, view, []);
      } catch (e) {
        return null;
      }
      if (name !== 'Uint8Array') return null;
      var run = Object.freeze(Object.create(null));
      copies.set(run, new Uint8Array(view));
      return run;
    })
  });
  Object.defineProperty(post, 'bytesOf', {
    // The bytes of a byte run made by `bytes`; null for any other value.
    value: Object.freeze(function (value) {
      var bytes = copies.get(value);
      return bytes === undefined ? null : bytes;
    })
  });
  Object.defineProperty(window, '__KORVEL_POST_MESSAGE__', { value: post });
})();
