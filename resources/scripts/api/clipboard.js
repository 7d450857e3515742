    api.clipboard = {
      writeText: function (text) { return invokeModule('Clipboard', { cmd: 'writeText', data: text }); },
      readText: function () { return invokeModule('Clipboard', { cmd: 'readText', data: null }); }
    };
