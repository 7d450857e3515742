    api.app = {
      getName: function () { return invokeModule('App', { cmd: 'getAppName' }); },
      getVersion: function () { return invokeModule('App', { cmd: 'getAppVersion' }); },
      getKorvelVersion: function () { return invokeModule('App', { cmd: 'getKorvelVersion' }); },
      show: function () { return invokeModule('App', { cmd: 'show' }); },
      hide: function () { return invokeModule('App', { cmd: 'hide' }); }
    };
    api.cli = {
      getMatches: function () { return invokeModule('Cli', { cmd: 'cliMatches' }); }
    };
