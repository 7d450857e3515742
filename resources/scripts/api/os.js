    api.os = {
      EOL: navigator.appVersion.includes('Win') ? '\r\n' : '\n',
      platform: function () { return invokeModule('Os', { cmd: 'platform' }); },
      version: function () { return invokeModule('Os', { cmd: 'version' }); },
      type: function () { return invokeModule('Os', { cmd: 'osType' }); },
      arch: function () { return invokeModule('Os', { cmd: 'arch' }); },
      tempdir: function () { return invokeModule('Os', { cmd: 'tempdir' }); },
      locale: function () { return invokeModule('Os', { cmd: 'locale' }); }
    };
