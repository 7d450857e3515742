    api.process = {
      exit: function (exitCode) {
        return invokeModule('Process', { cmd: 'exit', exitCode: exitCode === undefined ? 0 : exitCode });
      },
      relaunch: function () { return invokeModule('Process', { cmd: 'relaunch' }); }
    };
