-- The operator's chat accounts: the user's password, or the token the web
-- service's verify-code sign-in hands out for it (the MD5 of the user id
-- and the password, as the registrar and the web service take it), signs
-- a user in. Accounts are kept as internal_plain keeps them, so
-- "prosodyctl register" makes them.
local usermanager = require "core.usermanager";
local new_sasl = require "util.sasl".new;
local saslprep = require "util.encodings".stringprep.saslprep;
local hashes = require "util.hashes";

local log = module._log;
local host = module.host;
local accounts = module:open_store("accounts");

local provider = {};

function provider.test_password(username, password)
	local stored = (accounts:get(username) or {}).password;
	password = saslprep(password);
	if not password or not stored then
		return nil, "Auth failed. Invalid username or password.";
	end
	stored = saslprep(stored);
	if hashes.equals(password, stored) or hashes.equals(password, hashes.md5(username .. stored, true)) then
		return true;
	end
	log("debug", "wrong password or token for user '%s'", username);
	return nil, "Auth failed. Invalid username or password.";
end

function provider.get_password(username)
	return (accounts:get(username) or {}).password;
end

function provider.set_password(username, password)
	password = saslprep(password);
	if not password then return nil, "Password fails SASLprep."; end
	local account = accounts:get(username);
	if not account then return nil, "Account not available."; end
	account.password = password;
	return accounts:set(username, account);
end

function provider.user_exists(username)
	if not accounts:get(username) then return nil, "Auth failed. Invalid username"; end
	return true;
end

function provider.users()
	return accounts:users();
end

function provider.create_user(username, password)
	password = saslprep(password);
	if not password then return nil, "Password fails SASLprep."; end
	return accounts:set(username, {password = password});
end

function provider.delete_user(username)
	return accounts:set(username, nil);
end

-- PLAIN only (over the required TLS): the token cannot answer a challenge
-- made from the stored password.
function provider.get_sasl_handler()
	return new_sasl(host, {
		plain_test = function(_, username, password)
			return provider.test_password(username, password), true;
		end
	});
end

module:provides("auth", provider);
