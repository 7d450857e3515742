;(function () {
  /*@FREEZE@*/
  /*@SHORTCUTS@*/
  /*@PATTERN@*/
  /*@IPC@*/
  /*@API@*/
  /*@LISTEN@*/
  /*@CORE@*/
  /*@EVENT@*/
  (function () {
    function notifyLoaded() {
      window.__KORVEL_INVOKE__('__initialized', { url: window.location.href });
    }
    if (window.ipc) {
      notifyLoaded();
    } else {
      window.addEventListener('DOMContentLoaded', notifyLoaded);
    }
  })();
  /*@PLUGINS@*/
})();
