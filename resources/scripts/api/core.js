    api.korvel = {
      invoke: invoke,
      transformCallback: transformCallback,
      convertFileSrc: function (filePath, protocol) {
        protocol = protocol === undefined ? 'asset' : protocol;
        var path = encodeURIComponent(filePath);
        return navigator.userAgent.includes('Windows')
          ? 'https://' + protocol + '.localhost/' + path
          : protocol + '://localhost/' + path;
      }
    };
