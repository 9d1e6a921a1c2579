-- One request shape for wrk, taken from the environment: METHOD, URL_PATH, TOKEN, BODY.
wrk.method = os.getenv("METHOD")
wrk.path = os.getenv("URL_PATH")
wrk.body = os.getenv("BODY")
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Vault-Request"] = "1"
wrk.headers["Authorization"] = "Bearer " .. os.getenv("TOKEN")

local failures = 0
function response(status, headers, body)
  if status ~= 200 then failures = failures + 1 end
end

function done(summary, latency, requests)
  local non200 = summary.errors.status
  io.write(string.format("non-200 replies: %d\n", non200))
end
