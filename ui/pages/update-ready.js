// Update-ready page: restart into the verified update now, or leave it for the next quit.
(function () {
  'use strict';

  // Commands go to the shell's script message handler; a failure arrives as an Error or a text.
  function call(cmd) {
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (!handlers || !handlers.corvane) return Promise.reject(new Error('the desktop bridge is missing'));
    return Promise.resolve(handlers.corvane.postMessage({ cmd: cmd, args: {} })).catch(function (e) {
      throw new Error(e && e.message ? e.message : String(e));
    });
  }

  var restart = document.getElementById('restart');
  var later = document.getElementById('later');
  var status = document.getElementById('status');

  function fail(err) {
    status.className = 'status error';
    status.textContent = /\.$/.test(err.message) ? err.message : 'Could not install the update: ' + err.message;
    restart.disabled = false;
    later.disabled = false;
  }

  call('pending_update').then(function (version) {
    if (version) document.getElementById('ver').textContent = version;
  }, function () {});

  restart.addEventListener('click', function () {
    restart.disabled = true;
    later.disabled = true;
    status.className = 'status';
    status.textContent = 'Installing the update…';
    // On success the program restarts, so only a failure comes back.
    call('restart_to_update').catch(fail);
  });

  later.addEventListener('click', function () {
    call('update_later').catch(fail);
  });
})();
