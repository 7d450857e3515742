    api.dialog = (function () {
      function fileDialog(cmd, options) {
        if (options === undefined) {
          options = {};
        }
        if (typeof options === 'object') {
          Object.freeze(options);
        }
        return invokeModule('Dialog', { cmd: cmd, options: options });
      }

      function text(value) {
        return value === undefined || value === null ? undefined : value.toString();
      }

      // A string in place of the options is the title.
      function messageOptions(options) {
        return typeof options === 'string' ? { title: options } : options || {};
      }

      function twoButtons(cmd, message, options, ok, cancel) {
        var o = messageOptions(options);
        var okLabel = text(o.okLabel);
        var cancelLabel = text(o.cancelLabel);
        return invokeModule('Dialog', {
          cmd: cmd,
          message: message.toString(),
          title: text(o.title),
          type: o.type,
          buttonLabels: [okLabel === undefined ? ok : okLabel, cancelLabel === undefined ? cancel : cancelLabel]
        });
      }

      return {
        open: function (options) { return fileDialog('openDialog', options); },
        save: function (options) { return fileDialog('saveDialog', options); },
        message: function (message, options) {
          var o = messageOptions(options);
          return invokeModule('Dialog', {
            cmd: 'messageDialog',
            message: message.toString(),
            title: text(o.title),
            type: o.type,
            buttonLabel: text(o.okLabel)
          });
        },
        ask: function (message, options) { return twoButtons('askDialog', message, options, 'Yes', 'No'); },
        confirm: function (message, options) { return twoButtons('confirmDialog', message, options, 'Ok', 'Cancel'); }
      };
    })();
